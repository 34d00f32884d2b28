#pragma once

// The kernel's accounting around one agent turn: the gates before it (the
// agent's cost quota, a provider whose own budget is spent), the global cost
// reservation it holds while it runs, and the usage row it leaves, priced
// from the model catalogue and checked against every cap on the way in.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "kernel/metering/metering_engine.h"
#include "llm/completion.h"
#include "types/config/kernel_config.h"
#include "types/config/providers/fallback_providers.h"
#include "types/error.h"
#include "types/identity/ids.h"
#include "types/manifest/radur_manifest.h"

namespace corvexa::runtime::turn {
struct RadurLoopResult;
}


namespace corvexa::kernel {

class CorvexaKernel;

// Tokens a turn is priced at before it runs (input and output alike): the
// manifest's `max_tokens`, else 4096.
std::uint64_t turn_token_estimate(const types::RadurManifest& manifest);

// Refuses the turn with QuotaExceeded ("Radur {id} exceeded {window} cost
// quota: ${spent} / ${limit}") when the agent's spend of the last hour, the
// day or the month has reached its quota; a usage-ledger error is returned
// as it is.
std::expected<void, types::CorvexaError> enforce_radur_cost_quota(CorvexaKernel& kernel,
                                                                  const types::RadurId& radur_id,
                                                                  const types::ResourceQuota& quota);

// Whether a provider flagged exhausted stops the call: only for an agent
// whose effective fallback chain is empty.
bool provider_exhausted_blocks_call(bool exhausted, const types::RadurManifest& manifest,
                                    std::span<const types::FallbackProviderConfig> fallback_providers);

// Refuses a call on the provider of `manifest` (a model section naming no
// provider of its own means the default model's) with QuotaExceeded
// ("Provider '{}' hourly budget exhausted and the agent has no fallback
// chain") when that provider's hourly budget is spent and the agent has
// nowhere to fall back.
std::expected<void, types::CorvexaError> gate_provider_budget(CorvexaKernel& kernel,
                                                              const types::RadurManifest& manifest,
                                                              const types::KernelConfig& config);

// The gates before a turn: the agent's cost quota; the budget of the
// configured user the turn is made for (`user`), so a call that would spend
// past a window the user has already used up is refused before it is made
// (audited as BudgetExceeded); then its provider's own budget ("Provider
// '{}' hourly budget exhausted and the agent has no fallback chain").
std::expected<void, types::CorvexaError> gate_turn(CorvexaKernel& kernel, const types::RadurManifest& manifest,
                                                   const types::RadurId& radur_id, const types::KernelConfig& config,
                                                   const std::optional<types::UserId>& user = std::nullopt);

// Reserves the turn's worst-case cost against the global caps.
std::expected<MeteringReservation, types::CorvexaError> reserve_turn_cost(CorvexaKernel& kernel,
                                                                          const types::RadurManifest& manifest,
                                                                          const types::KernelConfig& config);

// What one turn's model calls used.
struct TurnUsage {
  types::RadurId radur_id;
  std::optional<types::RadurId> billed_radur_id;
  std::optional<types::SessionId> session_id;
  std::string model;           // the model the loop reports, else the manifest's
  std::string provider;        // likewise
  std::string pricing_model;   // the manifest's model id, which the catalogue prices
  llm::TokenUsage usage;
  std::uint32_t tool_calls = 0;
  std::uint64_t latency_ms = 0;
  std::optional<types::UserId> user_id;
  std::optional<std::string> channel;
};

// The usage row of `usage`, priced through the catalogue and `fx`.
memory::UsageRecord priced_usage_record(const runtime::catalog::ModelCatalog& catalog, const types::FxConfig& fx,
                                        const TurnUsage& usage);

// Writes the turn's usage row. `checked`: the row goes in through the
// agent, global and provider caps; a refusal is logged and audited as
// BudgetExceeded ("denied") and the row is stored anyway, and otherwise the
// user's own budget is checked (a refusal is audited the same way). Without
// `checked` (a failed or abandoned turn whose calls were paid) the row is
// stored as it is. Failures are logged, never returned: an answer already
// produced is not withheld for accounting. Answers the priced row.
memory::UsageRecord record_turn_usage(CorvexaKernel& kernel, const TurnUsage& usage, const types::ResourceQuota& quota,
                       bool checked);

// Copies the priced row's cost into the turn's result as the usage footer
// shows it: under "cost" and "full" the cost and its US-dollar value when
// above zero, and the currency code; under "off" and "tokens" none of them
// (the stored row keeps its cost either way).
void set_turn_cost(runtime::turn::RadurLoopResult& result, const memory::UsageRecord& priced,
                   types::UsageFooterMode footer);

}  // namespace corvexa::kernel
