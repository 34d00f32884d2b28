/*
 * Picks a context engine by a fixed precedence: a built-in named by `engine`, then a stack of two
 * or more plug-ins, then a single plug-in, then the section's own hooks, and last the plain
 * default. Engines that run hooks are built by two helpers, which first turn the permitted vault
 * secrets into environment pairs and then wrap a default engine. Each wrapper owns a default
 * engine made just for it, so stacked members have no inner engine in common, though they share
 * memory, embedding driver and, for plug-ins in one stack, an event bus. A plug-in that cannot be
 * used is logged and replaced by a default engine.
 */
#include "runtime/context/context_engine_factory.h"

#include <fmt/format.h>
#include <unicode/unistr.h>

#include "core/log.h"
#include "runtime/context/builtin_engines.h"
#include "runtime/context/stacked_context_engine.h"
#include "runtime/plugins/plugin_loader.h"
#include "runtime/plugins/scriptable_context_engine.h"
#include "runtime/plugins/sidecar_context_engine.h"

namespace corvexa::runtime::context {

using core::log::Level;

namespace {

// Makes a new engine on each call because the callers give it away to the wrapper or return it.
// The memory and driver handles are shared pointers, so engines made from the same inputs work on
// the same objects.
std::unique_ptr<DefaultContextEngine> fresh_default(const ContextEngineInputs& in) {
  return std::make_unique<DefaultContextEngine>(in.config, in.memory, in.embedding_driver);
}

// Goes through ICU instead of byte by byte, so letters outside ASCII are mapped as well and the
// length can change: "straße" becomes "STRASSE".
std::string upper(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toUpper()
      .toUTF8String(out);
  return out;
}

// The engine of an installed plug-in, with its environment and secrets.
std::shared_ptr<plugins::ScriptableContextEngine> plugin_engine(const plugins::LoadedPlugin& loaded,
                                                                std::string_view name, const ContextEngineInputs& in) {
  // Manifest entries come first and vault secrets follow. Nothing is merged here, so a variable
  // named in both places appears twice in the list.
  std::vector<std::pair<std::string, std::string>> env(loaded.manifest.env.begin(), loaded.manifest.env.end());
  for (auto& pair : resolve_vault_env_vars(loaded.hooks.allowed_secrets, in.vault_path, in.vault_resolver)) {
    env.push_back(std::move(pair));
  }
  auto engine = std::make_shared<plugins::ScriptableContextEngine>(fresh_default(in), loaded.hooks);
  // The engine is fully configured through its setters while this function still holds the sole
  // pointer to it; stack_of adds the event bus afterwards.
  engine->with_plugin_name(std::string(name), in.plugins_dir);
  engine->with_plugin_env(std::move(env));
  engine->with_plugin_config(loaded.manifest.config);
  return engine;
}

// The counterpart of plugin_engine for hooks written directly in the section: there is no
// manifest, so it sets neither a plug-in name nor a plug-in config, and the environment consists
// of resolved secrets alone.
std::shared_ptr<ContextEngine> inline_hook_engine(const types::ContextEngineTomlConfig& section,
                                                  const ContextEngineInputs& in) {
  auto engine = std::make_shared<plugins::ScriptableContextEngine>(fresh_default(in), section.hooks);
  auto env = resolve_vault_env_vars(section.hooks.allowed_secrets, in.vault_path, in.vault_resolver);
  if (!env.empty()) engine->with_plugin_env(std::move(env));
  return engine;
}

// The built-in engine `E` of "summary" or "no_compact", stacked before the
// section's own hooks when it has any.
std::shared_ptr<ContextEngine> builtin_first(std::shared_ptr<ContextEngine> first,
                                             const types::ContextEngineTomlConfig& section,
                                             const ContextEngineInputs& in) {
  // On this path `plugin` is looked at just for the warning; no plug-in is loaded.
  if (section.plugin) {
    core::log::event(Level::Warn, fmt::format("context engine config: `engine = \"{}\"` takes precedence, `plugin` "
                                              "config is ignored",
                                              section.engine));
  }
  // Without hooks the built-in is returned bare, so a stack made here has exactly two members, the
  // built-in before the hooks.
  if (!plugins::has_scriptable_hooks(section.hooks)) return first;
  return std::make_shared<StackedContextEngine>(
      std::vector<std::shared_ptr<ContextEngine>>{std::move(first), inline_hook_engine(section, in)});
}

// Yields one member per name, in the order given. A plug-in that fails to load or has no hooks
// leaves a default engine in its slot instead of a gap: for a, b, c with b failing, the members
// are a, default, c, so positions still match the names.
std::shared_ptr<ContextEngine> stack_of(const std::vector<std::string>& names,
                                        const types::ContextEngineTomlConfig& section, const ContextEngineInputs& in) {
  auto bus = std::make_shared<PluginEventBus>();
  std::vector<std::shared_ptr<ContextEngine>> members;
  for (const auto& name : names) {
    auto loaded = plugins::load_plugin(name, in.plugins_dir);
    if (!loaded) {
      core::log::event(Level::Warn, "Failed to load plugin for stack — using default engine in its place",
                       {{"plugin", name}, {"error", loaded.error().display()}});
      members.push_back(fresh_default(in));
      continue;
    }
    if (!plugins::has_scriptable_hooks(loaded->hooks)) {
      core::log::event(Level::Warn, "Plugin in stack defines no hooks — adding default engine in its place",
                       {{"plugin", name}});
      members.push_back(fresh_default(in));
      continue;
    }
    auto engine = plugin_engine(*loaded, name, in);
    engine->with_event_bus(bus);
    members.push_back(std::move(engine));
  }
  auto stack = std::make_shared<StackedContextEngine>(std::move(members), std::move(bus));
  if (!section.plugin_stack_weights.empty()) stack->set_weights(section.plugin_stack_weights);
  return stack;
}

}  // namespace

// Asks the resolver once per listed name, so a repeated name gives a repeated pair. A secret
// called "api_key" comes out as "CORVEXA_SECRET_API_KEY".
std::vector<std::pair<std::string, std::string>> resolve_vault_env_vars(const std::vector<std::string>& names,
                                                                        const std::filesystem::path& vault_path,
                                                                        const VaultResolver& resolver) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& name : names) {
    core::log::event(Level::Debug, "Resolving vault secret for hook", {{"secret", name}});
    // Calling an empty std::function throws, so an unset resolver is tested for first and then
    // treated as if each secret were missing.
    std::optional<std::string> value = resolver ? resolver(vault_path, name) : std::nullopt;
    // Tests for presence, not content: a secret that is found but empty is still passed on.
    if (!value) {
      core::log::event(Level::Warn, "Secret listed in allowed_secrets not found in vault — skipping",
                       {{"secret", name}});
      continue;
    }
    out.emplace_back(std::string(kHookSecretEnvPrefix) + upper(name), std::move(*value));
  }
  return out;
}

std::shared_ptr<ContextEngine> build_context_engine(const types::ContextEngineTomlConfig& section,
                                                    const ContextEngineInputs& in) {
  // Names are compared exactly, so "Summary" with a capital counts as unknown.
  const std::string& engine = section.engine;
  if (engine == "no_compact") {
    return builtin_first(std::make_shared<NoCompactContextEngine>(fresh_default(in)), section, in);
  }
  if (engine == "summary") {
    return builtin_first(std::make_shared<SummaryContextEngine>(fresh_default(in), kSummaryCompressThresholdRatio),
                         section, in);
  }
  // A sidecar without its block, like an unknown name, only logs and then carries on below as
  // "default" would. A misspelt engine name with `plugin` set therefore still loads that plug-in.
  if (engine == "sidecar") {
    if (section.sidecar) {
      // A configured timeout of 0 means unset and becomes 30 seconds.
      const std::uint64_t timeout =
          section.sidecar->request_timeout_secs == 0 ? kDefaultSidecarTimeoutSecs : section.sidecar->request_timeout_secs;
      return std::make_shared<plugins::SidecarContextEngine>(
          tools::process::TransportConfig::make(section.sidecar->command, section.sidecar->args, timeout,
                                                std::string(plugins::kContextEngineSidecarLabel)),
          fresh_default(in));
    }
    core::log::event(Level::Warn,
                     "context engine config: `engine = \"sidecar\"` but no [context_engine.sidecar] block is "
                     "configured; falling back to 'default'");
  } else if (engine != "default") {
    core::log::event(Level::Warn,
                     fmt::format("Unknown context engine '{}' — only 'default', 'summary', 'no_compact', and "
                                 "'sidecar' are built-in; falling back to 'default'",
                                 engine),
                     {{"engine", engine}});
  }
  // A list of fewer than two names is passed over, and the choice moves on to `plugin`.
  if (section.plugin_stack && section.plugin_stack->size() >= 2) return stack_of(*section.plugin_stack, section, in);
  // Once `plugin` is set it settles the result: if it fails to load or has no hooks, the default
  // engine is returned and the section's own hooks are not consulted.
  if (section.plugin) {
    auto loaded = plugins::load_plugin(*section.plugin, in.plugins_dir);
    if (!loaded) {
      core::log::event(Level::Warn, "Failed to load plugin — falling back to default engine",
                       {{"plugin", *section.plugin}, {"error", loaded.error().display()}});
      return fresh_default(in);
    }
    if (!plugins::has_scriptable_hooks(loaded->hooks)) {
      core::log::event(Level::Warn, "Plugin loaded but defines no hooks — using default engine",
                       {{"plugin", *section.plugin}});
      return fresh_default(in);
    }
    return plugin_engine(*loaded, *section.plugin, in);
  }
  if (plugins::has_scriptable_hooks(section.hooks)) return inline_hook_engine(section, in);
  return fresh_default(in);
}

}  // namespace corvexa::runtime::context
