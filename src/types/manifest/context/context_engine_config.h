#pragma once

// The context engine configuration: which engine runs, which plug-in scripts
// drive it, how an out-of-process engine is started, and where installable
// plug-ins are browsed. The `[context_engine]` section of config.toml and the
// optional `context_engine` block of an agent manifest (a whole record of its
// own, never merged with the section). The engine builder applies it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/serde/describe.h"
#include "types/manifest/context/context_engine_hooks.h"

namespace corvexa::types {

// The out-of-process engine selected with engine = "sidecar".
struct ContextEngineSidecarConfig {
  std::string command;  // resolved through PATH
  std::vector<std::string> args;
  std::uint64_t request_timeout_secs = 30;  // 0: the built-in 30 seconds
  friend bool operator==(const ContextEngineSidecarConfig&, const ContextEngineSidecarConfig&) = default;
};

constexpr auto serde_describe(serde::Tag<ContextEngineSidecarConfig>) {
  using serde::field;
  using S = ContextEngineSidecarConfig;
  return serde::record<S>("ContextEngineSidecarConfig",
                          field("command", &S::command).describe("Executable to launch (resolved via `PATH`)."),
                          field("args", &S::args).describe("Arguments passed to the command."),
                          field("request_timeout_secs", &S::request_timeout_secs)
                              .describe("Per-request wall-clock timeout. A request that exceeds it falls back to the "
                                        "built-in engine for that call. `0` means the compiled default (30s)."))
      .defaults_from_record();
}

// A forge repository ("owner/repo") holding a `plugins/` directory. Both keys
// are required.
struct PluginRegistrySource {
  std::string name;
  std::string github_repo;
  friend bool operator==(const PluginRegistrySource&, const PluginRegistrySource&) = default;
};

constexpr auto serde_describe(serde::Tag<PluginRegistrySource>) {
  using serde::field;
  return serde::record<PluginRegistrySource>(
      "PluginRegistrySource",
      field("name", &PluginRegistrySource::name).describe("Human-readable label shown in the dashboard."),
      field("github_repo", &PluginRegistrySource::github_repo)
          .describe("The forge `owner/repo` holding a `plugins/` directory, e.g. `radur-ostrel/context-plugins`."));
}

// The official plug-in registry: the one entry of the default list.
inline constexpr std::string_view kOfficialPluginRegistryName = "Official";
inline constexpr std::string_view kOfficialPluginRegistryRepo = "radur-ostrel/context-plugins";

// The default registry list: the official registry alone.
std::vector<PluginRegistrySource> default_plugin_registries();

struct ContextEngineTomlConfig {
  std::string engine = "default";  // "default", "summary", "no_compact", "sidecar"; matched exactly
  std::optional<std::string> plugin;
  std::optional<std::vector<std::string>> plugin_stack;
  std::vector<float> plugin_stack_weights;  // by position; a missing weight is 1.0
  ContextEngineHooks hooks;
  std::vector<PluginRegistrySource> plugin_registries = default_plugin_registries();
  bool deduplicate_file_reads = true;
  std::optional<ContextEngineSidecarConfig> sidecar;

  friend bool operator==(const ContextEngineTomlConfig&, const ContextEngineTomlConfig&) = default;
};

// Every key in every written form; absent values are null in JSON, nil in
// MessagePack and left out of TOML. A missing `hooks` key is the hooks record
// default; a present one takes that record's key defaults.
constexpr auto serde_describe(serde::Tag<ContextEngineTomlConfig>) {
  using serde::field;
  using C = ContextEngineTomlConfig;
  return serde::record<C>(
             "ContextEngineTomlConfig",
             field("engine", &C::engine)
                 .describe("Built-in engine name. Supported: \"default\" (a plain `DefaultContextEngine` with no "
                           "additional wrapping), \"summary\" (`SummaryContextEngine`: threshold-gated LLM "
                           "summarisation that fires when prompt tokens cross ~80% of the context window), "
                           "\"no_compact\" (`NoCompactContextEngine`: disables automatic compaction while wiring all "
                           "other lifecycle hooks). Default: \"default\"."),
             field("plugin", &C::plugin)
                 .describe("Plugin name. Resolves to `~/.corvexa/plugins/<name>/plugin.toml`. Takes precedence over "
                           "manual `hooks` if set."),
             field("plugin_stack", &C::plugin_stack)
                 .describe("Stack several plugins on one engine. With 2 or more names a `StackedContextEngine` "
                           "chains them in declaration order; ignored with fewer than 2 entries (use `plugin` for a "
                           "single plugin).\n\n```toml plugin_stack = [\"recall\", \"summarise\"] ```"),
             field("plugin_stack_weights", &C::plugin_stack_weights)
                 .describe("Weight per `plugin_stack` layer (default 1.0), matched by position; missing trailing "
                           "weights default to 1.0. Higher weights put that layer's recalled memories first in the "
                           "merged ingest result.\n\n```toml plugin_stack_weights = [2.0, 1.0] ```"),
             field("hooks", &C::hooks).describe("Optional Python script hooks that override specific lifecycle methods."),
             field("plugin_registries", &C::plugin_registries)
                 .describe("Forge repositories to browse for installable plugins. Defaults to the official registry."),
             field("deduplicate_file_reads", &C::deduplicate_file_reads)
                 .describe(
                     "When `true` (default), repeated `file_read` calls on the same path in a session are collapsed: "
                     "if the on-disk content's hash matches a prior read in the same session, the tool returns a "
                     "short `[File already read \u2014 content unchanged since turn N. See above for full content.]` "
                     "stub instead of the full body. If the hash differs, the result is prefixed with `[File updated "
                     "since last read at turn N]`. Set to `false` to send the full file content every time (legacy "
                     "behaviour). The tracker is reset whenever automatic context compression fires, because the "
                     "prior full content is no longer present in the history (#4971)."),
             field("sidecar", &C::sidecar)
                 .describe("Out-of-process context engine, selected with `engine = \"sidecar\"`. The daemon spawns "
                           "the configured command and delegates the async stages (`ingest`, `assemble`, "
                           "`after_turn`, `bootstrap`) to it over newline-delimited JSON requests and replies; LLM "
                           "compaction and the cheap synchronous stages stay in the daemon. Any sidecar failure falls "
                           "back to the built-in engine, so a faulty context process never breaks a turn."))
      .defaults_from_record()
      .describe("Pluggable context engine configuration.");
}

}  // namespace corvexa::types
