#pragma once

// Counts of the tool calls of every turn in the process, by agent, tool,
// outcome and failure type, and the time the calls took. Safe for use from
// any thread; counts only grow.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "types/tool/tool_execution_status.h"

namespace corvexa::runtime::tools {

inline constexpr std::string_view kToolCallTotalMetric = "corvexa_tool_call_total";
inline constexpr std::string_view kToolExecutionSecondsMetric = "corvexa_tool_execution_seconds";
// Characters of a label value kept.
inline constexpr std::size_t kMetricLabelChars = 64;

// Why a counted call failed: the status of its result, or nothing when the
// loop guard's precheck ended the turn. "hard_error" (completed, error,
// waiting_approval), "approval_denied" (denied, modify_and_retry), "timeout"
// (expired), "blocked" (skipped) or "circuit_break".
std::string_view failure_type_label(std::optional<types::ToolExecutionStatus> status);

// A label value: control characters removed, then cut to 64 characters.
std::string metric_label(std::string_view text);

class ToolCallMetrics {
 public:
  // (radur, tool, outcome, failure_type)
  using CallKey = std::tuple<std::string, std::string, std::string, std::string>;
  // (radur, tool)
  using TimeKey = std::tuple<std::string, std::string>;
  struct Timing {
    std::uint64_t count = 0;
    double sum_secs = 0;
  };

  void count_call(CallKey key);
  void observe_time(TimeKey key, double secs);

  std::uint64_t calls(const CallKey& key) const;
  Timing timing(const TimeKey& key) const;

  // The recorder the turns use.
  static ToolCallMetrics& process();

 private:
  mutable std::mutex mutex_;
  std::map<CallKey, std::uint64_t> calls_;  // guarded by mutex_
  std::map<TimeKey, Timing> times_;         // guarded by mutex_
};

// Counts one tool call of agent `radur_id`; with an execution time also
// records how long it took.
void record_tool_call_metric(std::string_view radur_id, std::string_view tool, bool failed,
                             std::optional<types::ToolExecutionStatus> status,
                             std::optional<double> execution_secs, ToolCallMetrics& metrics = ToolCallMetrics::process());

}  // namespace corvexa::runtime::tools
