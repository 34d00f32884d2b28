/*
 * Applies the money limits around a turn. Before the call, gate_turn tests spend already on
 * record, for the agent, then the user, then the provider, and reserve_turn_cost holds a
 * worst-case amount against the global caps. After it, record_turn_usage prices the real token
 * counts and stores them, and set_turn_cost copies the price into the result if the footer shows
 * costs. A limit found passed after the call does not undo the turn: it is logged and audited, and
 * the usage is still stored.
 */
#include "kernel/metering/turn_metering.h"

#include <array>
#include <fmt/format.h>

#include "core/log.h"
#include "kernel/corvexa_kernel.h"
#include "runtime/turn/loop_types.h"
#include "types/manifest/model/fallback_model.h"

namespace corvexa::kernel {

using memory::UsageWindow;
using types::CorvexaError;
using Level = core::log::Level;

namespace {

// Stands in when the manifest sets no max_tokens; raising it makes such turns reserve more of the
// global budget.
constexpr std::uint64_t kDefaultTurnTokens = 4096;

// A budget refusal as the audit trail keeps it.
void audit_budget_refusal(CorvexaKernel& kernel, const TurnUsage& usage, const CorvexaError& error) {
  kernel.audit_log().record_with_context(usage.radur_id.to_string(), memory::AuditAction::BudgetExceeded,
                                         error.display(), "denied",
                                         usage.user_id ? std::optional(usage.user_id->uuid()) : std::nullopt,
                                         usage.channel);
}

// The budget of the configured user whose id is `user`, if any.
std::optional<types::UserBudgetConfig> user_budget(const types::KernelConfig& config, const types::UserId& user) {
  // The configuration knows users by name, so each name is turned into an id for the comparison.
  // No match, or a match without a budget, gives nothing, which the callers treat as no per-user
  // cap.
  for (const auto& u : config.users) {
    if (u.budget && types::UserId::from_name(u.name) == user) return u.budget;
  }
  return std::nullopt;
}

}  // namespace

std::uint64_t turn_token_estimate(const types::RadurManifest& manifest) {
  return manifest.model.sampling.max_tokens.value_or(kDefaultTurnTokens);
}

std::expected<void, CorvexaError> enforce_radur_cost_quota(CorvexaKernel& kernel, const types::RadurId& radur_id,
                                                           const types::ResourceQuota& quota) {
  // Limits are paired with kUsageWindows by index, so both must keep the same order.
  const std::array<double, 3> limits = {quota.max_cost_per_hour_usd, quota.max_cost_per_day_usd,
                                        quota.max_cost_per_month_usd};
  const auto& store = kernel.metering().usage_store();
  for (std::size_t w = 0; w < memory::kUsageWindows.size(); ++w) {
    // A limit of 0, a negative one or NaN means no cap for that window.
    if (!(limits[w] > 0)) continue;
    auto spent = store.radur_spend(radur_id, memory::kUsageWindows[w]);
    // When the spend cannot be read the turn is refused rather than let through unmeasured.
    if (!spent) return std::unexpected(std::move(spent.error()));
    // Reaching the cap is enough: $5.00 spent of $5.00 refuses the next turn.
    if (*spent >= limits[w]) {
      return std::unexpected(CorvexaError::quota_exceeded(fmt::format(
          "Radur {} exceeded {} cost quota: ${:.4f} / ${:.4f}", radur_id.to_string(), memory::window_word(memory::kUsageWindows[w]), *spent, limits[w])));
    }
  }
  return {};
}

// An exhausted provider stops the turn only when the manifest and the global list together yield
// no fallback; otherwise the turn goes on and can be served by one.
bool provider_exhausted_blocks_call(bool exhausted, const types::RadurManifest& manifest,
                                    std::span<const types::FallbackProviderConfig> fallback_providers) {
  if (!exhausted) return false;
  return types::resolve_effective_fallbacks(manifest.fallback_models, fallback_providers).empty();
}

std::expected<void, CorvexaError> gate_turn(CorvexaKernel& kernel, const types::RadurManifest& manifest,
                                            const types::RadurId& radur_id, const types::KernelConfig& config,
                                            const std::optional<types::UserId>& user) {
  // The first refusal ends the gate, so the later budgets are not looked at. Only the user's
  // refusal is written to the audit trail here.
  if (auto quota = enforce_radur_cost_quota(kernel, radur_id, manifest.resources); !quota) return quota;
  if (user) {
    if (auto budget = user_budget(config, *user)) {
      if (auto within = kernel.metering().check_user_budget(*user, *budget); !within) {
        // No call has been made yet, so the audit entry carries just the two ids and no channel.
        TurnUsage refused;
        refused.radur_id = radur_id;
        refused.user_id = user;
        audit_budget_refusal(kernel, refused, within.error());
        return within;
      }
    }
  }
  return gate_provider_budget(kernel, manifest, config);
}

std::expected<void, CorvexaError> gate_provider_budget(CorvexaKernel& kernel, const types::RadurManifest& manifest,
                                                       const types::KernelConfig& config) {
  const auto& own = manifest.model.provider;
  // An empty provider or the word default stands for the provider of the configured default model,
  // and the budget is looked up under that resolved name.
  const std::string& provider = own.empty() || own == "default" ? config.default_model.provider : own;
  const bool exhausted = kernel.flag_provider_budget_if_exhausted(provider);
  if (provider_exhausted_blocks_call(exhausted, manifest, config.fallback_providers)) {
    return std::unexpected(CorvexaError::quota_exceeded(
        fmt::format("Provider '{}' hourly budget exhausted and the agent has no fallback chain", provider)));
  }
  return {};
}

// The caller must keep the returned reservation for as long as the call runs; dropping it gives
// the amount back at once.
std::expected<MeteringReservation, CorvexaError> reserve_turn_cost(CorvexaKernel& kernel,
                                                                   const types::RadurManifest& manifest,
                                                                   const types::KernelConfig& config) {
  const std::uint64_t tokens = turn_token_estimate(manifest);
  // The same count is used for input and output. For a model without a price, 4,096 tokens each
  // way at 1.0 and 3.0 dollars per million reserve about $0.0164.
  const auto estimate = estimate_cost_with_catalog(*kernel.model_catalog(), manifest.model.model, tokens, tokens, 0, 0);
  return kernel.metering().reserve_global_budget(kernel.current_budget(), estimate.usd_value(config.fx));
}

memory::UsageRecord priced_usage_record(const runtime::catalog::ModelCatalog& catalog, const types::FxConfig& fx,
                                        const TurnUsage& u) {
  // The price comes from pricing_model while the record keeps model, so the two names may differ.
  const auto estimate =
      estimate_cost_with_catalog(catalog, u.pricing_model, u.usage.input_tokens, u.usage.output_tokens,
                                 u.usage.cache_read_input_tokens, u.usage.cache_creation_input_tokens);
  memory::UsageRecord record;
  record.radur_id = u.radur_id;
  record.model = u.model;
  record.provider = u.provider;
  record.input_tokens = u.usage.input_tokens;
  record.output_tokens = u.usage.output_tokens;
  record.cost = estimate.amount;
  record.currency = estimate.currency;
  // Kept beside the original amount because the dollar caps need a common currency; it is 0 for a
  // foreign currency without a rate.
  record.cost_usd = estimate.usd_value(fx);
  record.tool_calls = u.tool_calls;
  record.latency_ms = u.latency_ms;
  record.user_id = u.user_id;
  record.channel = u.channel;
  record.session_id = u.session_id;
  record.billed_radur_id = u.billed_radur_id;
  return record;
}

memory::UsageRecord record_turn_usage(CorvexaKernel& kernel, const TurnUsage& usage, const types::ResourceQuota& quota,
                       bool checked) {
  // One snapshot serves the whole function, so the exchange rates and the user budgets come from
  // the same configuration.
  const auto config = kernel.config_snapshot();
  const auto record = priced_usage_record(*kernel.model_catalog(), config->fx, usage);
  auto& metering = kernel.metering();
  const std::string radur = usage.radur_id.to_string();
  // Unchecked turns skip the user's budget too. A failed write is only logged, and the caller
  // still gets the priced record.
  if (!checked) {
    if (auto stored = metering.record(record); !stored) {
      core::log::event(Level::Warn, "Failed to record turn usage", {{"radur_id", radur}, {"error", stored.error()}});
    }
    return record;
  }
  auto recorded = metering.check_all_and_record(record, quota, kernel.current_budget());
  if (!recorded) {
    core::log::event(Level::Warn, "Post-call quota check failed; usage recorded anyway to keep accounting accurate",
                     {{"radur_id", radur}, {"error", recorded.error()}});
    audit_budget_refusal(kernel, usage, recorded.error());
    // The checked call stored nothing when it failed, so this second write does not count the turn
    // twice. The tokens are already spent and must reach the sums that later checks read.
    if (auto stored = metering.record(record); !stored) {
      core::log::event(Level::Warn, "Failed to record turn usage", {{"radur_id", radur}, {"error", stored.error()}});
    }
    return record;
  }
  if (!usage.user_id) return record;
  auto budget = user_budget(*config, *usage.user_id);
  if (!budget) return record;
  // This runs after the record is stored, so the user's spend includes this turn. Passing the cap
  // changes nothing for the turn itself; gate_turn refuses the user's next one while the spend
  // stays at or above it.
  if (auto within = metering.check_user_budget(*usage.user_id, *budget); !within) {
    core::log::event(Level::Warn, "Per-user budget check failed",
                     {{"radur_id", radur}, {"user", usage.user_id->to_string()}, {"error", within.error()}});
    audit_budget_refusal(kernel, usage, within.error());
  }
  return record;
}

void set_turn_cost(runtime::turn::RadurLoopResult& result, const memory::UsageRecord& priced,
                   types::UsageFooterMode footer) {
  // Cleared first so that a footer mode without costs leaves no earlier amounts in the result.
  result.cost.reset();
  result.currency.reset();
  result.cost_usd.reset();
  if (footer != types::UsageFooterMode::Cost && footer != types::UsageFooterMode::Full) return;
  // An amount of 0 stays absent, though the currency is set either way. A foreign price without an
  // exchange rate therefore shows its cost but no dollar value.
  if (priced.cost > 0) result.cost = priced.cost;
  result.currency = priced.currency;
  if (priced.cost_usd > 0) result.cost_usd = priced.cost_usd;
}

}  // namespace corvexa::kernel
