// Runtime changes of MCP server entries made lasting where
// `mcp_runtime_store` says: rows of the database table, or the
// `[[mcp_servers]]` list of config.toml rewritten through the editor (the
// rest of the file keeps its bytes). Then the running kernel takes them.

#include "kernel/mcp/mcp_persist.h"

#include <algorithm>
#include <functional>
#include <span>

#include "core/fs.h"
#include "core/log.h"
#include "core/serde/serde.h"
#include "core/toml/editor.h"
#include "kernel/config/config_write.h"
#include "kernel/corvexa_kernel.h"
#include "memory/mcp_config_store.h"

namespace corvexa::kernel {
namespace {

// The words the persist functions return once the change is stored; a failed store returns an
// error instead.
constexpr std::string_view kApplied = "applied";
constexpr std::string_view kAppliedPartial = "applied_partial";  // a part of the change waits for a restart
constexpr std::string_view kSavedReloadFailed = "saved_reload_failed";

// Rewrites the `[[mcp_servers]]` list of config.toml with `change` applied.
std::expected<void, std::string> edit_config_servers(
    const std::filesystem::path& path, const std::function<void(std::vector<types::McpServerConfigEntry>&)>& change) {
  // Stays empty when the file does not exist, and the empty text then goes through the same parse
  // and edit as a real file.
  std::string text;
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    auto read = core::read_file(path);
    if (!read) return std::unexpected("config.toml is not valid TOML: " + read.error().display());
    text = std::move(*read);
  }
  auto config = types::kernel_config_from_toml(text);
  if (!config) return std::unexpected("config.toml is not valid TOML: " + config.error().display());
  // The change is made on typed entries, while the result is written back through an editor opened
  // on the same text, so that other sections are not regenerated from the parsed configuration.
  std::vector<types::McpServerConfigEntry> servers = config->mcp_servers;
  change(servers);
  auto editor = core::toml::Editor::open(text);
  if (!editor) return std::unexpected("config.toml is not valid TOML: " + editor.error().display(text));
  const std::string key = "mcp_servers";
  core::toml::EditOptions options;
  options.tables_as_headers = true;
  // Replaces the whole list under the one-element key path `mcp_servers`, so comments inside the
  // old list are not carried over by the typed entries.
  if (auto set = editor->set(std::span(&key, 1), core::serde::to_toml_value(servers), options); !set) {
    return std::unexpected("MCP server config is not representable as TOML: " + set.error().message);
  }
  // The only step that touches the disk. Each failure above returns before it and leaves the file
  // as it was.
  if (auto written = atomic_write_config(path, editor->text()); !written) {
    return std::unexpected("config.toml could not be written: " + written.error().display());
  }
  return {};
}

// A failed reload is a result word and not an error, because the change is already on disk and
// must not be reported as lost.
std::string reload_via_config(CorvexaKernel& kernel) {
  if (auto reloaded = kernel.reload_config(); !reloaded) {
    core::log::event(core::log::Level::Warn, "MCP server change saved but the configuration reload failed",
                     {{"error", reloaded.error().display()}});
    // The MCP reload is left out here: it would work from the snapshot that lacks the change.
    return std::string(kSavedReloadFailed);
  } else {
    // Comes after reload_config, since it builds the server list from the new configuration
    // snapshot.
    kernel.reload_mcp_servers();
    return std::string(reloaded->restart_required ? kAppliedPartial : kApplied);
  }
}

// A database row does not alter config.toml, so no configuration reload is needed: the MCP reload
// reads the table again when it merges the effective list.
std::string reload_via_mcp(CorvexaKernel& kernel) {
  kernel.reload_mcp_servers();
  return std::string(kApplied);
}

}  // namespace

// Storing comes first and the reload runs only after it succeeded, so an error always means that
// the running servers were not touched. A server that then fails to connect does not change the
// returned word.
std::expected<std::string, std::string> persist_mcp_upsert(CorvexaKernel& kernel,
                                                           const types::McpServerConfigEntry& entry) {
  if (kernel.config_snapshot()->mcp_runtime_store == types::McpRuntimeStore::Db) {
    if (auto stored = memory::McpConfigStore(kernel.memory_substrate()->pool()).upsert(entry); !stored) {
      return std::unexpected(stored.error().display());
    }
    return reload_via_mcp(kernel);
  }
  if (auto edited = upsert_mcp_server_config(kernel.config_path(), entry); !edited) {
    return std::unexpected(std::move(edited.error()));
  }
  return reload_via_config(kernel);
}

// Picks the store by the same setting as the upsert; only that store is changed, and the other one
// is not searched for the name.
std::expected<std::string, std::string> persist_mcp_delete(CorvexaKernel& kernel, const std::string& name) {
  if (kernel.config_snapshot()->mcp_runtime_store == types::McpRuntimeStore::Db) {
    if (auto removed = memory::McpConfigStore(kernel.memory_substrate()->pool()).remove(name); !removed) {
      return std::unexpected(removed.error().display());
    }
    return reload_via_mcp(kernel);
  }
  if (auto edited = remove_mcp_server_config(kernel.config_path(), name); !edited) {
    return std::unexpected(std::move(edited.error()));
  }
  return reload_via_config(kernel);
}

std::expected<void, std::string> upsert_mcp_server_config(const std::filesystem::path& path,
                                                          const types::McpServerConfigEntry& entry) {
  return edit_config_servers(path, [&](std::vector<types::McpServerConfigEntry>& servers) {
    // Replacing in place keeps the server's position in the list; names are compared exactly, and
    // the first match is the one replaced.
    const auto same = std::ranges::find_if(servers, [&](const auto& e) { return e.name == entry.name; });
    if (same != servers.end()) {
      *same = entry;
    } else {
      servers.push_back(entry);
    }
  });
}

std::expected<void, std::string> remove_mcp_server_config(const std::filesystem::path& path, const std::string& name) {
  return edit_config_servers(path, [&](std::vector<types::McpServerConfigEntry>& servers) {
    // An unknown name erases nothing, yet the file is still written and the call succeeds, so
    // deleting twice is not an error.
    std::erase_if(servers, [&](const auto& e) { return e.name == name; });
  });
}

}  // namespace corvexa::kernel
