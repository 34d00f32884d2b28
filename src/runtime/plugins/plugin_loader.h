#pragma once

// Loading an installed context plug-in: the folder of its name under the
// plug-ins folder holds its plugin.toml (name, version, description, the
// `hooks` table, an `env` table and declared `config` fields). Every hook
// script is resolved inside the plug-in's folder: a script that resolves
// (symbolic links followed) outside it is refused, so a manifest can never
// make the daemon run a file elsewhere.

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "core/serde/describe.h"
#include "runtime/plugins/scriptable_context_engine.h"
#include "types/error.h"
#include "types/manifest/context/context_engine_hooks.h"

namespace corvexa::runtime::plugins {

inline constexpr std::string_view kPluginManifestFileName = "plugin.toml";
// The largest plugin.toml read.
inline constexpr std::uintmax_t kMaxPluginManifestBytes = 1024 * 1024;

struct PluginManifest {
  std::string name;
  std::string version;
  std::string description;
  types::ContextEngineHooks hooks;
  std::map<std::string, std::string> env;
  std::map<std::string, PluginConfigField> config;
};

constexpr auto serde_describe(serde::Tag<PluginConfigField>) {
  using serde::field;
  return serde::record<PluginConfigField>("PluginConfigField",
                                          field("default", &PluginConfigField::default_value));
}

constexpr auto serde_describe(serde::Tag<PluginManifest>) {
  using serde::field;
  using P = PluginManifest;
  return serde::record<P>("PluginManifest", field("name", &P::name).defaulted(),
                          field("version", &P::version).defaulted(), field("description", &P::description).defaulted(),
                          field("hooks", &P::hooks).defaulted(), field("env", &P::env).defaulted(),
                          field("config", &P::config).defaulted());
}

// A loaded plug-in: its manifest and its hooks with every script replaced by
// its canonical path inside the plug-in's folder.
struct LoadedPlugin {
  PluginManifest manifest;
  types::ContextEngineHooks hooks;
};

// Reads the plug-in `name` under `plugins_dir`. Every failure is an
// Internal error whose text names the problem (an invalid name, no
// manifest, an unreadable or invalid manifest, a script that cannot be
// resolved or escapes the plug-in folder).
std::expected<LoadedPlugin, types::CorvexaError> load_plugin(std::string_view name,
                                                             const std::filesystem::path& plugins_dir);

}  // namespace corvexa::runtime::plugins
