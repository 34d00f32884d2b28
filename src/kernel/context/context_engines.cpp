/*
 * Builds context engines on demand and keeps them for the life of the object. An agent's turn goes
 * through for_radur(), which picks the section that governs the agent, checks its plug-in against
 * the agent's list, then answers the global engine or one cached under the block's text. Both
 * kinds are built from inputs() under the same mutex, so two threads asking at once share one
 * engine.
 */
#include "kernel/context/context_engines.h"

#include <algorithm>
#include <utility>

#include "core/log.h"
#include "core/serde/serde.h"

namespace corvexa::kernel {

using core::log::Level;

ContextEngines::ContextEngines(std::filesystem::path home_dir, std::shared_ptr<memory::MemorySubstrate> memory,
                               runtime::context::VaultResolver resolver)
    : home_dir_(std::move(home_dir)), memory_(std::move(memory)), resolver_(std::move(resolver)) {}

runtime::context::ContextEngineInputs ContextEngines::inputs(const types::KernelConfig& config) const {
  runtime::context::ContextEngineInputs in;
  in.config.compaction = config.compaction;
  in.config.context_window_tokens = kKernelEngineWindowTokens;
  in.config.max_recall_results = kKernelEngineRecallResults;
  in.config.stable_prefix_mode = config.stable_prefix_mode;
  in.memory = memory_;
  in.plugins_dir = home_dir_ / "plugins";
  in.vault_path = home_dir_ / "vault.enc";
  in.vault_resolver = resolver_;
  return in;
}

std::shared_ptr<runtime::context::ContextEngine> ContextEngines::global(const types::KernelConfig& config) {
  std::lock_guard lock(mutex_);
  if (!global_) global_ = runtime::context::build_context_engine(config.context_engine, inputs(config));
  return global_;
}

void ContextEngines::bootstrap_global(const types::KernelConfig& config) {
  auto engine = global(config);
  // global() has released the mutex by now, so slow hook scripts do not hold up lookups by other
  // threads.
  auto done = engine->bootstrap(inputs(config).config);
  if (done) {
    core::log::event(Level::Info, "Context engine bootstrap complete");
  } else {
    core::log::event(Level::Warn, "Context engine bootstrap failed: " + done.error().display());
  }
}

std::shared_ptr<runtime::context::ContextEngine> ContextEngines::active() const {
  std::lock_guard lock(mutex_);
  return global_;
}

std::shared_ptr<runtime::context::ContextEngine> ContextEngines::for_radur(const types::KernelConfig& config,
                                                                          const types::RadurManifest& manifest) {
  // An agent's block replaces the global section whole; nothing is merged from the two.
  const types::ContextEngineTomlConfig& governing =
      manifest.context_engine ? *manifest.context_engine : config.context_engine;
  // An empty list allows every plug-in, and a section that names none passes any list.
  if (!manifest.allowed_plugins.empty() && governing.plugin &&
      std::ranges::find(manifest.allowed_plugins, *governing.plugin) == manifest.allowed_plugins.end()) {
    core::log::event(Level::Warn, "Context engine plugin not in agent's allowed_plugins — skipping",
                     {{"plugin", *governing.plugin}, {"radur", manifest.name}});
    return nullptr;
  }
  // This must come before the lock below: global() takes the same non-recursive mutex.
  if (!manifest.context_engine) return global(config);
  const std::string key = serde::to_json(*manifest.context_engine);
  std::lock_guard lock(mutex_);
  // A first lookup inserts a null entry, which the next line fills. The key covers the block
  // alone, so a later call with another `config` still gets the first engine.
  auto& engine = per_block_[key];
  if (!engine) engine = runtime::context::build_context_engine(*manifest.context_engine, inputs(config));
  return engine;
}

}  // namespace corvexa::kernel
