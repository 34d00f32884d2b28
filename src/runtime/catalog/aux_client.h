#pragma once
// The auxiliary model client: turns the `[llm.auxiliary]` chain configured
// for one side task (compaction summaries, folding, titles, ...) into a ready
// driver. Each "provider:model" entry that can be built becomes one entry of
// a FallbackChain tried in the configured order; when the task has no chain,
// or no entry can be built, the primary driver it was given is answered
// instead. It never fails: a malformed, disallowed, suppressed or unbuildable
// entry is skipped with a log line.
//
// Immutable once built (the configuration, the primary driver, the store and
// the catalogue are snapshots taken at construction), so it may be shared and
// resolve() called from any thread at once. A changed configuration takes
// effect only in a newly built client.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "llm/exhaustion_store.h"
#include "llm/llm_driver.h"
#include "types/config/kernel_config.h"
#include "types/config/providers/llm.h"

namespace corvexa::runtime::catalog {

class ModelCatalog;

// What resolve() answers for one task.
struct AuxResolution {
  // The entries built, in chain order, as (provider, model after expansion);
  // empty whenever `driver` is the primary driver.
  std::vector<std::pair<std::string, std::string>> resolved;
  std::shared_ptr<llm::LlmDriver> driver;
  // True when `driver` is the primary driver: nothing configured for the
  // task, or every entry skipped.
  bool used_primary = true;
};

class AuxClient {
 public:
  // `primary` is what a task without a usable chain gets: the kernel passes
  // its default driver chain.
  AuxClient(std::shared_ptr<const types::KernelConfig> config, std::shared_ptr<llm::LlmDriver> primary);

  // The store handed to every chain built (marks shared with every holder).
  AuxClient with_exhaustion_store(std::shared_ptr<llm::ProviderExhaustionStore> store) &&;
  // The catalogue snapshot used for suppressed providers, key variable names
  // and base URLs; without one those checks and look-ups are skipped.
  AuxClient with_model_catalog(std::shared_ptr<const ModelCatalog> catalog) &&;

  // The driver for `task`. Builds fresh drivers for every usable entry on
  // each call; nothing is cached.
  AuxResolution resolve(types::AuxTask task) const;

 private:
  // The driver of one entry, or the reason it cannot be used.
  std::expected<std::shared_ptr<llm::LlmDriver>, std::string> build_driver(std::string_view provider) const;

  // Constant after construction.
  std::shared_ptr<const types::KernelConfig> config_;
  std::shared_ptr<llm::LlmDriver> primary_;
  types::AuxiliaryConfig chains_;
  std::shared_ptr<llm::ProviderExhaustionStore> exhaustion_;
  std::shared_ptr<const ModelCatalog> catalog_;
};

// The model an auxiliary entry names, with the short Anthropic names
// ("sonnet", "haiku", "opus" under provider "anthropic", exact case) written
// out in full; every other name as it stands.
std::string expand_aux_model(std::string_view provider, std::string_view model);

}  // namespace corvexa::runtime::catalog
