#include "kernel/config/config_loader.h"

#include <sys/stat.h>

#include <cstdio>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "types/config/books/audit.h"
#include "types/config/books/budget.h"
#include "types/config/sections/auto_reply.h"
#include "core/env.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "core/toml/editor.h"
#include "core/toml/to_value.h"
#include "core/utf8.h"
#include "kernel/config/config_includes.h"
#include "kernel/config/ignored_blocks.h"
#include "kernel/config/config_write.h"
#include "types/config/config_keys.h"
#include "types/config/config_toml.h"
#include "types/config/config_migration.h"

namespace corvexa::kernel {

namespace fs = std::filesystem;
using core::log::Level;
using serde::Value;

namespace {

constexpr std::string_view kManagedMode = "managed";
constexpr std::string_view kMutableMode = "mutable";

// Prints a refusal on the standard error stream and answers it.
std::unexpected<std::string> refuse(std::string text) {
  fmt::print(stderr, "error: {}\n", text);
  return std::unexpected(std::move(text));
}

// The file's text, or the reason it cannot be read: not a regular file,
// larger than kMaxConfigFileBytes, or not valid UTF-8.
std::expected<std::string, std::string> read_config_text(const fs::path& path) {
  auto text = read_config_file(path);
  if (!text) return std::unexpected(text.error().display());
  if (!core::utf8_valid(*text)) return std::unexpected(fmt::format("'{}' is not valid UTF-8", path.string()));
  return std::move(*text);
}

// Upgrades the document to the current version when it was written for an
// older one; answers the version it was upgraded from, or none when nothing
// was upgraded (already current, or the upgrade failed and the document was
// put back as it was).
std::optional<std::uint32_t> upgrade(Value& document) {
  const std::optional<std::uint32_t> from = types::migration_start_version(document);
  if (!from) return std::nullopt;
  Value original = document;
  auto migrated = types::run_migrations(document, *from);
  if (!migrated) {
    core::log::event(Level::Error, "Config migration failed, attempting best-effort load of original config",
                     {{"error", migrated.error()}, {"from", *from}, {"to", types::kConfigVersion}});
    document = std::move(original);
    return std::nullopt;
  }
  core::log::event(Level::Info, "Config migrated successfully", {{"from", *from}, {"to", types::kConfigVersion}});
  return from;
}

// Warnings about keys that have no effect in config.toml; in strict mode
// unknown keys are a refusal instead.
std::expected<void, std::string> police_keys(const Value& document, const fs::path& path) {
  const std::vector<std::string> unknown = types::detect_all_unknown_fields(document);
  if (!unknown.empty()) {
    if (types::strict_config_requested(document)) return refuse(types::strict_config_refusal(path.string(), unknown));
    for (const std::string& field : unknown) {
      core::log::event(Level::Warn, "Unknown config field (ignored)", {{"field", field}});
    }
  }
  warn_ignored_blocks(document, "");
  return {};
}

// Warnings about settings that are read but change nothing.
void warn_without_effect(const types::KernelConfig& config) {
  if (!config.prompt_intelligence.hash_prompts) {
    core::log::event(Level::Warn,
                     "[prompt_intelligence] hash_prompts = false is ignored: the content_hash is required for "
                     "prompt-version dedup and is always computed. Remove the setting to silence this warning.");
  }
  const Value* upload = config.channels.find("file_upload_max_bytes");
  if (upload && upload->kind() == serde::Kind::UInt && upload->as_uint() != kDefaultFileUploadMaxBytes) {
    core::log::event(Level::Warn,
                     "[channels] file_upload_max_bytes is currently NOT enforced: the in-process channel "
                     "adapters it configured were replaced by out-of-process sidecars, outbound uploads are "
                     "bounded by the sidecar's own fixed cap, and honouring this value needs a change to the "
                     "sidecar adapter code.",
                     {{"configured", upload->as_uint()}});
  }
}

// Writes the upgraded record back over the file, unless the deployment
// manages the file or the file declares includes (writing the merged result
// would inline them). Failures are warnings only.
// `unnamed_paths` are the folder keys (home_dir, data_dir) the file left out:
// they were derived from where the daemon runs and stay out of the file, or
// the home could never move and a daemon started on another home would read
// this one's folders back on its first reload.
void write_back(const types::KernelConfig& config, const fs::path& path, std::uint32_t from,
                const std::vector<std::string>& includes, const std::vector<std::string>& unnamed_paths) {
  if (config_mode()) {
    core::log::event(Level::Warn,
                     "Config was migrated in memory but NOT written back: the file is deployment-managed "
                     "(CORVEXA_CONFIG_MODE=managed). This migration re-runs on every boot until the managed source "
                     "is updated to the new schema.",
                     {{"path", path}, {"from_version", from}, {"to_version", types::kConfigVersion}});
    return;
  }
  if (!includes.empty()) {
    core::log::event(
        Level::Warn,
        fmt::format("Config was migrated in memory but NOT written back: the file declares `include = [...]`, and "
                    "writing the merged result would inline every included file into config.toml and delete the "
                    "include directive. Apply the schema change by hand and add `config_version = {}` to "
                    "config.toml to stop this migration re-running on every load.",
                    types::kConfigVersion),
        {{"path", path},
         {"includes", fmt::format("{}", fmt::join(includes, ", "))},
         {"from_version", from},
         {"to_version", types::kConfigVersion}});
    return;
  }
  auto text = types::to_toml_pretty(config);
  if (!text) {
    core::log::event(Level::Warn, "Failed to serialize migrated config", {{"error", text.error().message}});
    return;
  }
  if (!unnamed_paths.empty()) {
    auto editor = core::toml::Editor::open(*text);
    for (const std::string& key : unnamed_paths) {
      const std::vector<std::string> key_path = {key};
      if (editor) (void)editor->remove(key_path);
    }
    if (!editor) {
      core::log::event(Level::Warn, "Failed to serialize migrated config", {{"error", editor.error().message}});
      return;
    }
    *text = editor->text();
  }
  if (auto written = atomic_write_config(path, *text); !written) {
    core::log::event(Level::Warn, "Failed to write migrated config back to disk",
                     {{"error", written.error()}, {"path", path}});
    return;
  }
  core::log::event(Level::Info, "Wrote migrated config to disk", {{"path", path}});
}

}  // namespace

fs::path config_path_in(const fs::path& home_dir) {
  if (auto named = core::env_var(kConfigPathVar)) return fs::path(*named);
  return home_dir / kConfigFileName;
}

fs::path default_config_path() { return config_path_in(types::default_home_dir()); }

std::optional<fs::path> config_path_override() {
  const std::optional<std::string> value = core::env_get(kConfigPathOverrideVar);
  if (!value) return std::nullopt;
  const std::string_view trimmed = core::trim_white_space(*value);
  if (trimmed.empty()) return std::nullopt;
  return fs::path(trimmed);
}

bool config_mode() {
  const std::optional<std::string> value = core::env_get(kConfigModeVar);
  return value && core::ascii_iequals(core::trim_white_space(*value), kManagedMode);
}

std::string_view config_mode_name(bool managed) { return managed ? kManagedMode : kMutableMode; }

std::expected<types::KernelConfig, std::string> load_config(const std::optional<fs::path>& given) {
  const fs::path path = given ? *given : default_config_path();

  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    core::log::event(Level::Info, "Config file not found, using defaults", {{"path", path}});
    return types::KernelConfig{};
  }
  auto text = read_config_text(path);
  if (!text) {
    core::log::event(Level::Warn, "Failed to read config file, using defaults",
                     {{"error", text.error()}, {"path", path}});
    return types::KernelConfig{};
  }
  auto parsed = core::toml::parse_to_value(*text);
  if (!parsed) {
    return refuse(fmt::format("Config file has invalid TOML and cannot be loaded (path={}): {}", path.string(),
                              parse_error_report(parsed.error(), *text)));
  }
  Value document = std::move(*parsed);
  const std::vector<std::string> includes = include_entries(document);

  IncludeVisits visits = include_visits_from(path);
  if (auto resolved = resolve_config_includes(document, include_base_dir(path), visits, 0); !resolved) {
    core::log::event(Level::Warn, "Config include resolution failed, using root config only",
                     {{"error", resolved.error()}});
  }
  remove_table_key(document, kIncludeKey);

  std::vector<std::string> unnamed_paths;
  for (const char* key : {"home_dir", "data_dir"}) {
    if (!document.is_map() || serde::find(document.as_map(), key) == nullptr) unnamed_paths.emplace_back(key);
  }
  const std::optional<std::uint32_t> migrated_from = upgrade(document);
  if (auto policed = police_keys(document, path); !policed) return std::unexpected(std::move(policed.error()));

  auto config = types::kernel_config_from_tree(std::move(document));
  if (!config) {
    return refuse(fmt::format("Config file cannot be deserialized (path={}): {}", path.string(),
                              config.error().display()));
  }
  // A section the root still keeps as written is read here, so a wrong
  // auto-reply value refuses the file like any other.
  if (auto auto_reply = types::auto_reply_config_of(config->auto_reply); !auto_reply) {
    return refuse(fmt::format("Config file cannot be deserialized (path={}): {}", path.string(), auto_reply.error()));
  }
  warn_without_effect(*config);
  if (migrated_from) write_back(*config, path, *migrated_from, includes, unnamed_paths);

  core::log::event(Level::Info, "Loaded configuration", {{"path", path}});
  return std::move(*config);
}

}  // namespace corvexa::kernel
