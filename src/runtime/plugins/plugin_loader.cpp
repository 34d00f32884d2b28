/*
 * Loads one plug-in by name: it reads and parses the manifest, then turns every hook script named
 * there into a canonical path within the plug-in's folder. load_plugin checks the name before
 * building any path from it, checks the size before reading, and resolves links before comparing
 * locations. The first failure ends the load, so a caller never gets a partly resolved plug-in.
 */
#include "runtime/plugins/plugin_loader.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/log.h"
#include "core/serde/toml_codec.h"

namespace corvexa::runtime::plugins {

using core::log::Level;

namespace {

// Neither a dot nor a separator is allowed, so the name stays a single folder under the plug-ins
// folder and cannot be "..".
bool valid_plugin_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

types::CorvexaError failure(std::string text) { return types::CorvexaError::internal(std::move(text)); }

// Compares component by component, so /p/foobar is not inside /p/foo although the text begins the
// same. It never consults the disk; both paths must already be canonical. A path equal to `dir`
// counts as inside.
bool inside(const std::filesystem::path& path, const std::filesystem::path& dir) {
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
    if (d->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *d) return false;
  }
  return true;
}

// A script field added to ContextEngineHooks must be listed here too, or it is returned as
// written, neither resolved nor checked.
std::optional<std::string> types::ContextEngineHooks::*const kScripts[] = {
    &types::ContextEngineHooks::ingest,           &types::ContextEngineHooks::after_turn,
    &types::ContextEngineHooks::bootstrap,        &types::ContextEngineHooks::assemble,
    &types::ContextEngineHooks::compact,          &types::ContextEngineHooks::transform_tool_result,
    &types::ContextEngineHooks::prepare_subagent, &types::ContextEngineHooks::merge_subagent,
    &types::ContextEngineHooks::on_event,
};

}  // namespace

std::expected<LoadedPlugin, types::CorvexaError> load_plugin(std::string_view name,
                                                             const std::filesystem::path& plugins_dir) {
  if (!valid_plugin_name(name)) {
    return std::unexpected(failure(fmt::format(
        "Invalid plugin name '{}': must contain only ASCII letters, digits, hyphens, and underscores", name)));
  }
  const std::filesystem::path dir = plugins_dir / std::string(name);
  const std::filesystem::path manifest_path = dir / kPluginManifestFileName;
  std::error_code code;
  if (!std::filesystem::exists(manifest_path, code)) {
    return std::unexpected(failure(fmt::format("Plugin '{}' not found at {}", name, manifest_path.string())));
  }
  const auto size = std::filesystem::file_size(manifest_path, code);
  // Exactly 1048576 bytes is still accepted. When the size cannot be read, the decision is left to
  // the read below.
  if (!code && size > kMaxPluginManifestBytes) {
    return std::unexpected(failure(fmt::format("Failed to read {}: file is larger than {} bytes",
                                               manifest_path.string(), kMaxPluginManifestBytes)));
  }
  std::ifstream in(manifest_path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // A file that could not be opened has its fail state set without end of file, which is what this
  // catches.
  if (!in && !in.eof()) {
    return std::unexpected(failure(fmt::format("Failed to read {}: {}", manifest_path.string(), std::strerror(errno))));
  }
  auto manifest = serde::from_toml<PluginManifest>(text.str());
  if (!manifest) {
    return std::unexpected(failure(fmt::format("Invalid plugin.toml for '{}': {}", name, manifest.error().display())));
  }
  // Scripts are made canonical below, so the folder must be as well; a plug-in folder reached
  // through a link would otherwise seem not to contain its own scripts.
  std::filesystem::path root = std::filesystem::canonical(dir, code);
  if (code) root = dir;
  // The manifest keeps the scripts as written; only the separate `hooks` copy is changed.
  LoadedPlugin loaded{*manifest, manifest->hooks};
  for (auto member : kScripts) {
    auto& script = loaded.hooks.*member;
    if (!script) continue;
    const std::filesystem::path joined = root / *script;  // an absolute script replaces the folder
    // canonical needs an existing path, so a declared script that is not there fails the whole
    // load.
    const std::filesystem::path canonical = std::filesystem::canonical(joined, code);
    if (code) {
      return std::unexpected(
          failure(fmt::format("Cannot resolve hook path '{}': {}", joined.string(), code.message())));
    }
    // With root /p/a, the script "../b/x.py" becomes /p/b/x.py, differs at the second folder and
    // is refused.
    if (!inside(canonical, root)) {
      return std::unexpected(failure(
          fmt::format("Hook script '{}' escapes plugin directory '{}'", canonical.string(), root.string())));
    }
    script = canonical.string();
  }
  core::log::event(Level::Debug, "Loaded plugin manifest", {{"plugin", std::string(name)}, {"dir", root.string()}});
  return loaded;
}

}  // namespace corvexa::runtime::plugins
