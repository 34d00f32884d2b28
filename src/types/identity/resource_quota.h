#pragma once

// The per-agent resource and spending limits, the `resources` section of
// every agent manifest. The limits are enforced elsewhere (the scheduler, the
// network and cost checks, metering, the WASM executor); this record only
// carries them, unchecked: caps may be negative, NaN or infinite and reach
// the enforcing components as given.

#include <cstdint>
#include <optional>

#include "core/serde/describe.h"

namespace corvexa::types {

inline constexpr std::uint64_t kDefaultMaxMemoryBytes = 256ull * 1024 * 1024;
inline constexpr std::uint64_t kDefaultMaxCpuTimeMs = 30'000;
inline constexpr std::uint32_t kDefaultMaxToolCallsPerMinute = 60;
inline constexpr std::uint64_t kDefaultMaxNetworkBytesPerHour = 100ull * 1024 * 1024;
// The burst ratio used when neither the agent nor the configuration sets one,
// and the bounds every effective ratio is kept in.
inline constexpr float kDefaultBurstRatio = 0.2f;
inline constexpr float kMinBurstRatio = 0.01f;
inline constexpr float kMaxBurstRatio = 1.0f;

// A plain value. A quota read from an empty table limits memory, compute,
// tool calls and network bytes, and leaves tokens and spending unlimited.
struct ResourceQuota {
  std::uint64_t max_memory_bytes = kDefaultMaxMemoryBytes;
  // The WASM executor grants 100,000 fuel units per millisecond.
  std::uint64_t max_cpu_time_ms = kDefaultMaxCpuTimeMs;
  std::uint32_t max_tool_calls_per_minute = kDefaultMaxToolCallsPerMinute;
  // Input and output tokens per hour; absent or 0: no cap and no burst limit.
  std::optional<std::uint64_t> max_llm_tokens_per_hour;
  // Share of the hourly token cap that may be spent within any 60 seconds;
  // absent: the configuration's default applies.
  std::optional<float> burst_ratio;
  std::uint64_t max_network_bytes_per_hour = kDefaultMaxNetworkBytesPerHour;  // 0: no cap
  double max_cost_per_hour_usd = 0.0;   // 0.0: no cap
  double max_cost_per_day_usd = 0.0;    // 0.0: no cap
  double max_cost_per_month_usd = 0.0;  // 0.0: no cap

  // The burst ratio to apply, in [0.01, 1.0]: the own `burst_ratio` when
  // present, else `global_default` when above 0.0 (0.0 means unset), else
  // 0.2; a NaN or infinite candidate gives 0.2, any other is clamped.
  float effective_burst_ratio(float global_default) const;

  friend bool operator==(const ResourceQuota&, const ResourceQuota&) = default;
};

// All nine fields in this order, the two optional ones left out when absent.
// Readers take a map (a missing key keeps the default, other keys are
// skipped; in MessagePack the keys 0 to 8 name fields by position) or a list
// of the values in this order.
constexpr auto serde_describe(serde::Tag<ResourceQuota>) {
  using Q = ResourceQuota;
  using serde::field;
  return serde::record<Q>("ResourceQuota", field("max_memory_bytes", &Q::max_memory_bytes),
                          field("max_cpu_time_ms", &Q::max_cpu_time_ms),
                          field("max_tool_calls_per_minute", &Q::max_tool_calls_per_minute),
                          field("max_llm_tokens_per_hour", &Q::max_llm_tokens_per_hour).omit_if_none(),
                          field("burst_ratio", &Q::burst_ratio).omit_if_none(),
                          field("max_network_bytes_per_hour", &Q::max_network_bytes_per_hour),
                          field("max_cost_per_hour_usd", &Q::max_cost_per_hour_usd),
                          field("max_cost_per_day_usd", &Q::max_cost_per_day_usd),
                          field("max_cost_per_month_usd", &Q::max_cost_per_month_usd))
      .defaults_from_record();
}

}  // namespace corvexa::types
