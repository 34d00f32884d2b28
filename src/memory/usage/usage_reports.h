#pragma once

// The summaries the usage ledger is read into: spend and tokens per model
// (with latency statistics), per UTC day and per agent, and the raw row of
// the CSV export. Plain values.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "types/model/currency.h"

namespace corvexa::memory {

// One model's usage over a range; `cost` holds the native totals, one per
// currency, by code.
struct ModelUsage {
  std::string model;
  double total_cost_usd = 0.0;
  std::vector<types::CurrencyAmount> cost;
  std::uint64_t total_input_tokens = 0;
  std::uint64_t total_output_tokens = 0;
  std::uint64_t call_count = 0;
};

// ModelUsage with the model's latencies over the same range. Average,
// minimum and maximum count every call (latency 0 included); the 95th
// percentile is the nearest-rank value of the positive latencies (0 when
// there are none).
struct ModelPerformance : ModelUsage {
  double avg_latency_ms = 0.0;
  std::uint64_t min_latency_ms = 0;
  std::uint64_t max_latency_ms = 0;
  std::uint64_t p95_latency_ms = 0;
  double cost_per_call = 0.0;          // total_cost_usd / call_count, 0 without calls
  double avg_latency_per_call = 0.0;   // the same as avg_latency_ms
};

// One UTC calendar day that has usage.
struct DailyBreakdown {
  std::string date;  // YYYY-MM-DD
  double cost_usd = 0.0;
  std::uint64_t tokens = 0;  // input plus output
  std::uint64_t calls = 0;
  std::vector<types::CurrencyAmount> cost;
};

// One agent's usage over a range.
struct RadurUsageRollup {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t call_count = 0;
  std::uint64_t tool_calls = 0;
  double cost_usd = 0.0;
  std::vector<types::CurrencyAmount> costs;
};

// One usage event as the CSV export reads it.
struct UsageExportRow {
  std::string timestamp;
  std::string radur_id;
  std::optional<std::string> billed_radur_id;
  std::string provider;
  std::string model;
  std::uint64_t input_tokens = 0;  // negative stored counts read as 0
  std::uint64_t output_tokens = 0;
  double cost_usd = 0.0;
  std::uint64_t tool_calls = 0;
  std::uint64_t latency_ms = 0;
  std::optional<std::string> user_id;
  std::optional<std::string> channel;
  std::optional<std::string> session_id;
};

}  // namespace corvexa::memory
