#pragma once

// The kernel's context engines: the global one, built once from the
// `[context_engine]` section the daemon started with, and one per distinct
// agent block, kept under the block's compact JSON text, so agents whose
// blocks read the same share one engine and a changed value builds another.
// A change of the section in config.toml takes effect after a restart.
//
// Threading: every method may be called from any thread; the map is guarded
// by one mutex, held while an engine is looked up or built.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "memory/memory_substrate.h"
#include "runtime/context/context_engine.h"
#include "runtime/context/context_engine_factory.h"
#include "types/config/kernel_config.h"
#include "types/manifest/radur_manifest.h"

namespace corvexa::kernel {

// The window and recall limit the kernel builds its engines with.
inline constexpr std::size_t kKernelEngineWindowTokens = 200'000;
inline constexpr std::size_t kKernelEngineRecallResults = 5;

class ContextEngines {
 public:
  // `resolver` looks a secret up in the home's vault.
  ContextEngines(std::filesystem::path home_dir, std::shared_ptr<memory::MemorySubstrate> memory,
                 runtime::context::VaultResolver resolver);

  // The global engine; built from `config` on the first call.
  std::shared_ptr<runtime::context::ContextEngine> global(const types::KernelConfig& config);
  // Builds the global engine when needed and runs its bootstrap once, with
  // the values it was built with; logs the outcome. Blocking (hook scripts
  // may run).
  void bootstrap_global(const types::KernelConfig& config);
  // The global engine when it has been built, else none.
  std::shared_ptr<runtime::context::ContextEngine> active() const;
  // The engine of an agent's turn: its block's engine, else the global one.
  // None when the agent's `allowed_plugins` is not empty and the governing
  // section names a plug-in outside it (the turn then runs without one).
  std::shared_ptr<runtime::context::ContextEngine> for_radur(const types::KernelConfig& config,
                                                             const types::RadurManifest& manifest);

 private:
  runtime::context::ContextEngineInputs inputs(const types::KernelConfig& config) const;

  const std::filesystem::path home_dir_;
  const std::shared_ptr<memory::MemorySubstrate> memory_;
  const runtime::context::VaultResolver resolver_;
  mutable std::mutex mutex_;
  std::shared_ptr<runtime::context::ContextEngine> global_;
  std::map<std::string, std::shared_ptr<runtime::context::ContextEngine>> per_block_;
};

}  // namespace corvexa::kernel
