#include "kernel/provisioning/provisioning.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "core/digest.h"
#include "core/env.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "core/toml/to_value.h"
#include "core/utf8.h"
#include "types/manifest/forms/radur_manifest_toml.h"

namespace corvexa::kernel {

namespace fs = std::filesystem;
using core::log::Level;

namespace {

// A path's text for messages and records; bytes that are not UTF-8 become
// U+FFFD.
std::string shown(const fs::path& path) { return core::utf8_repaired(path.native()); }

bool has_toml_extension(const fs::path& path) {
  const std::string name = path.filename().native();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return core::ascii_iequals(std::string_view(name).substr(dot + 1), "toml");
}

// The trimmed top-level `name` of the text read as a plain table; none when
// it is missing, no string, or blank.
std::optional<std::string> declared_name(std::string_view text) {
  auto table = core::toml::parse_to_value(text);
  if (!table || !table->is_map()) return std::nullopt;
  const serde::Value* name = serde::find(table->as_map(), "name");
  if (name == nullptr || !name->is_string()) return std::nullopt;
  std::string trimmed(core::trim_white_space(name->as_string()));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

void scan_agents(const fs::path& root, ProvisioningScan& out) {
  const fs::path dir = root / kProvisioningAgentsDir;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return;
  std::vector<fs::path> files;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    out.failures.push_back({shown(dir), "cannot read the provisioning agents directory: " + ec.message()});
    return;
  }
  for (const auto& entry : it) {
    std::error_code kind_ec;
    if (entry.is_regular_file(kind_ec) && has_toml_extension(entry.path())) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::set<std::string, std::less<>> seen;
  for (const fs::path& file : files) {
    const auto refuse = [&](std::string reason) { out.failures.push_back({shown(file), std::move(reason)}); };
    auto bytes = core::read_file(file);
    if (!bytes) {
      refuse("cannot read the file: " + bytes.error().display());
      continue;
    }
    if (!core::utf8_valid(*bytes)) {
      refuse("the file is not valid UTF-8");
      continue;
    }
    auto manifest = types::manifest_from_toml_text(*bytes);
    if (!manifest) {
      refuse("not a valid agent manifest: " + manifest.error().error.message);
      continue;
    }
    auto name = declared_name(*bytes);
    if (!name) {
      refuse("the manifest declares no `name`, which is the resource identifier — add a top-level `name = \"…\"`");
      continue;
    }
    if (!seen.insert(*name).second) {
      refuse(fmt::format("another file in this directory already declares the agent `{}`; the resource identifier is "
                         "the manifest `name`, not the file name",
                         *name));
      continue;
    }
    manifest->name = *name;
    out.agents.push_back({std::move(*manifest), *name, file, file_checksum(*bytes)});
  }
}

void scan_foreign_kinds(const fs::path& root, ProvisioningScan& out) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return;
  std::vector<std::string> kinds;
  for (const auto& entry : it) {
    std::error_code kind_ec;
    if (!entry.is_directory(kind_ec)) continue;
    const std::string name = entry.path().filename().native();
    if (name == kProvisioningAgentsDir || !core::utf8_valid(name)) continue;
    kinds.push_back(name);
  }
  std::sort(kinds.begin(), kinds.end());
  for (const std::string& kind : kinds) {
    out.failures.push_back(
        {shown(root / kind),
         fmt::format("`{}` is not a supported provisioning resource kind; this release provisions `agents` only", kind)});
  }
}

}  // namespace

std::string resource_key(ResourceKind kind, std::string_view name) {
  return std::string(serde::name_of(kind)) + "/" + std::string(name);
}

std::string file_checksum(std::string_view bytes) { return "sha256:" + core::sha256_hex(bytes); }

ProvisioningState ProvisioningState::load(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return {};
  auto text = core::read_file(path);
  if (!text) {
    core::log::event(Level::Warn,
                     fmt::format("Failed to read provisioning state ({}); treating every provisioned resource as new",
                                 text.error().display()),
                     {{"path", path}});
    return {};
  }
  auto state = serde::from_json<ProvisioningState>(*text);
  if (!state) {
    core::log::event(Level::Warn,
                     fmt::format("Provisioning state is malformed ({}); treating every provisioned resource as new",
                                 state.error().display()),
                     {{"path", path}});
    return {};
  }
  return std::move(*state);
}

std::expected<void, std::string> ProvisioningState::save(const fs::path& path) const {
  static std::atomic<std::uint64_t> sequence{0};
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  const std::string text = serde::to_json(*this, serde::JsonStyle::Pretty);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  fs::path tmp = path;
  tmp.replace_extension(fmt::format("json.tmp.{}.{}.{}", ::getpid(), sequence.fetch_add(1), nanos));
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()).message());
  const auto fail = [&tmp](int error) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return std::unexpected(std::error_code(error, std::system_category()).message());
  };
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return fail(error);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(error);
  }
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(errno);
  return {};
}

ProvisioningScan scan_provisioning_tree(const fs::path& root) {
  ProvisioningScan out;
  scan_agents(root, out);
  scan_foreign_kinds(root, out);
  return out;
}

std::vector<ProvisioningAction> plan_reconcile(const std::vector<std::pair<std::string, std::string>>& declared,
                                               const ProvisioningState& old_state, bool prune,
                                               const std::function<bool(std::string_view name)>& in_registry) {
  using Kind = ProvisioningAction::Kind;
  std::vector<ProvisioningAction> actions;
  std::set<std::string, std::less<>> keys;
  for (const auto& [name, checksum] : declared) {
    const std::string key = resource_key(ResourceKind::Radur, name);
    keys.insert(key);
    const auto recorded = old_state.resources.find(key);
    if (!in_registry(name)) {
      actions.push_back({Kind::Create, key});
    } else if (recorded == old_state.resources.end()) {
      actions.push_back({Kind::Apply, key, true});
    } else if (recorded->second.checksum == checksum) {
      actions.push_back({Kind::Unchanged, key});
    } else {
      actions.push_back({Kind::Apply, key, false});
    }
  }
  for (const auto& [key, record] : old_state.resources) {
    if (keys.contains(key)) continue;
    actions.push_back({prune ? Kind::Prune : Kind::Release, key});
  }
  return actions;
}

std::optional<fs::path> provisioning_root_from_env() {
  const std::optional<std::string> value = core::env_get(kProvisioningPathVar);
  if (!value || !core::utf8_valid(*value)) return std::nullopt;
  const std::string_view trimmed = core::trim_white_space(*value);
  if (trimmed.empty()) return std::nullopt;
  return fs::path(std::string(trimmed));
}

bool provisioning_prune_from_env() {
  const std::optional<std::string> value = core::env_get(kProvisioningPruneVar);
  return value && core::utf8_valid(*value) && core::ascii_iequals(core::trim_white_space(*value), "delete");
}

}  // namespace corvexa::kernel
