/*
 * Keeps one circuit state per key and derives from it whether a model call may go out. A failure
 * raises the error count and sets a new cooldown and opening time; a check compares the clock with
 * those two, and a success resets them. State lives in shards chosen by hashing the key, and each
 * operation holds its shard's mutex from lookup to return. An empty opening time means the circuit
 * is closed.
 */
#include "runtime/model_call/provider_cooldown.h"

#include <cmath>
#include <limits>

#include <fmt/core.h>

#include "core/log.h"

namespace corvexa::runtime::model_call {

// An empty endpoint or variable name counts as unset, so it shares the plain provider's circuit.
// Provider "p" with endpoint "u" and variable "K" gives "p @ u $K"; the variable's name goes in,
// not its value.
std::string circuit_key(std::string_view provider, const std::optional<std::string>& base_url,
                        const std::optional<std::string>& api_key_env) {
  std::string key(provider);
  if (base_url && !base_url->empty()) key += " @ " + *base_url;
  if (api_key_env && !api_key_env->empty()) key += " $" + *api_key_env;
  return key;
}
namespace {

using core::log::Level;

// The exponent past which a billing failure's cooldown no longer grows.
constexpr std::uint32_t kBillingMaxExponent = 10;

// Converting a double outside the target's range is undefined behaviour, so both ends are handled
// before the cast. The negated comparison also turns NaN into 0.
std::uint64_t saturating_seconds(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(value);
}

}  // namespace

ProviderCooldown::ProviderCooldown(CooldownConfig config, Now now) : config_(config), now_(std::move(now)) {}

ProviderCooldown::Shard& ProviderCooldown::shard_for(std::string_view provider) {
  return shards_[std::hash<std::string_view>{}(provider) % kShards];
}

CooldownVerdict ProviderCooldown::check(std::string_view provider) {
  Shard& shard = shard_for(provider);
  std::lock_guard lock(shard.mutex);
  const auto found = shard.states.find(std::string(provider));
  if (found == shard.states.end() || !found->second.opened_at) return {CooldownVerdict::Allow{}};
  ProviderState& state = found->second;
  const auto at = now();
  const auto elapsed = at - *state.opened_at;
  // Expiry changes no state: checks keep answering AllowProbe until a success closes the circuit
  // or a failure restarts the cooldown.
  if (elapsed >= state.cooldown) {
    core::log::event(Level::Debug, "circuit breaker: cooldown expired, half-open", {{"provider", provider}});
    return {CooldownVerdict::AllowProbe{}};
  }
  const auto remaining = std::chrono::duration_cast<std::chrono::seconds>(state.cooldown - elapsed);
  // With no probe yet, the first check of an open circuit is let through at once. Whole seconds
  // are compared, so 29.9 s counts as 29 and is too early for an interval of 30.
  const bool probe_due =
      !state.last_probe_at ||
      std::chrono::duration_cast<std::chrono::seconds>(at - *state.last_probe_at).count() >=
          static_cast<std::int64_t>(config_.probe_interval_secs);
  if (config_.probe_enabled && probe_due) {
    state.last_probe_at = at;
    core::log::event(Level::Debug, "circuit breaker: allowing probe request", {{"provider", provider}});
    return {CooldownVerdict::AllowProbe{}};
  }
  std::string reason = fmt::format("{} cooldown ({} errors)", state.is_billing ? "billing" : "error",
                                   state.error_count);
  return {CooldownVerdict::Reject{std::move(reason), static_cast<std::uint64_t>(remaining.count())}};
}

void ProviderCooldown::record_failure(std::string_view provider, bool is_billing) {
  Shard& shard = shard_for(provider);
  std::lock_guard lock(shard.mutex);
  ProviderState& state = shard.states[std::string(provider)];
  // Stopping at the maximum keeps the count from wrapping to 0, which would make the subtraction
  // below underflow.
  if (state.error_count < std::numeric_limits<std::uint32_t>::max()) ++state.error_count;
  state.is_billing = is_billing;
  const std::uint32_t cap = is_billing ? kBillingMaxExponent : config_.max_backoff_exponent;
  const std::uint32_t exponent = std::min(state.error_count - 1, cap);
  const double base = static_cast<double>(is_billing ? config_.billing_base_cooldown_secs : config_.base_cooldown_secs);
  const double multiplier = is_billing ? config_.billing_backoff_multiplier : config_.backoff_multiplier;
  const std::uint64_t limit = is_billing ? config_.billing_max_cooldown_secs : config_.max_cooldown_secs;
  // With the default settings, successive ordinary failures give 60, 300, 1500 and then 3600 s
  // (7500 capped); billing ones give 18000, 36000, 72000 and then 86400 s.
  const std::uint64_t seconds = std::min(saturating_seconds(base * std::pow(multiplier, exponent)), limit);
  state.cooldown = std::chrono::seconds(seconds);
  state.opened_at = now();
  core::log::event(Level::Warn,
                   is_billing ? "circuit breaker: billing error, opening circuit" : "circuit breaker: error, opening circuit",
                   {{"provider", provider}, {"error_count", state.error_count}, {"cooldown_secs", seconds}});
}

void ProviderCooldown::record_success(std::string_view provider) {
  Shard& shard = shard_for(provider);
  std::lock_guard lock(shard.mutex);
  const auto found = shard.states.find(std::string(provider));
  if (found == shard.states.end()) return;
  if (found->second.error_count != 0) {
    core::log::event(Level::Info, "circuit breaker: provider recovered, closing circuit", {{"provider", provider}});
  }
  // The entry stays but loses its probe time too, so a circuit opened later can probe immediately.
  found->second = ProviderState{};
}

ProviderCooldown& provider_cooldown() {
  static ProviderCooldown instance;
  return instance;
}

}  // namespace corvexa::runtime::model_call
