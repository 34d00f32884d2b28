/*
 * Turns the outcome of each tool call into two in-memory tables, one of counts and one of times,
 * both kept in ToolCallMetrics. record_tool_call_metric is the way in: it cleans the names with
 * metric_label, picks a failure type, then updates the tables. Each update takes the mutex
 * separately, so a reader may briefly see a call counted whose time is not yet added.
 */
#include "runtime/tools/tool_call_metrics.h"

#include <array>

#include "core/utf8.h"

namespace corvexa::runtime::tools {
namespace {

// Indexed by ToolExecutionStatus.
constexpr std::array<std::string_view, 7> kFailureTypes = {
    "hard_error", "hard_error", "hard_error", "approval_denied", "timeout", "approval_denied", "blocked",
};
constexpr std::string_view kCircuitBreakFailure = "circuit_break";

// The code point at `text[i]` and its length; a bad byte counts as one.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t i) {
  // The mask keeps the payload bits of the lead byte: for length 2, 0x7F >> 2 is 0x1F. The bytes
  // C2 85 thus give 2, then (2 << 6) | 5 = 0x85, a control character that metric_label drops.
  const auto lead = static_cast<unsigned char>(text[i]);
  const std::size_t len = core::utf8_sequence_length(text.data() + i, text.data() + text.size());
  if (len <= 1) return {lead, 1};
  char32_t cp = lead & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  return {cp, len};
}

}  // namespace

std::string_view failure_type_label(std::optional<types::ToolExecutionStatus> status) {
  // The status is used directly as an index, so a new or reordered status needs the table changed
  // with it.
  return status ? kFailureTypes[static_cast<std::size_t>(*status)] : kCircuitBreakFailure;
}

std::string metric_label(std::string_view text) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size() && chars < kMetricLabelChars;) {
    const auto [cp, len] = decode(text, i);
    // Only kept characters count towards the limit; dropped controls (C0, DEL and C1) use none of
    // it.
    if (!(cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F))) {
      out.append(text.substr(i, len));
      ++chars;
    }
    i += len;
  }
  return out;
}

void ToolCallMetrics::count_call(CallKey key) {
  std::lock_guard lock(mutex_);
  ++calls_[std::move(key)];
}

void ToolCallMetrics::observe_time(TimeKey key, double secs) {
  std::lock_guard lock(mutex_);
  Timing& t = times_[std::move(key)];
  ++t.count;
  t.sum_secs += secs;
}

std::uint64_t ToolCallMetrics::calls(const CallKey& key) const {
  std::lock_guard lock(mutex_);
  const auto it = calls_.find(key);
  // find, unlike operator[], adds no entry for a key that was never counted.
  return it == calls_.end() ? 0 : it->second;
}

ToolCallMetrics::Timing ToolCallMetrics::timing(const TimeKey& key) const {
  std::lock_guard lock(mutex_);
  const auto it = times_.find(key);
  return it == times_.end() ? Timing{} : it->second;
}

ToolCallMetrics& ToolCallMetrics::process() {
  static ToolCallMetrics metrics;
  return metrics;
}

void record_tool_call_metric(std::string_view radur_id, std::string_view tool, bool failed,
                             std::optional<types::ToolExecutionStatus> status,
                             std::optional<double> execution_secs, ToolCallMetrics& metrics) {
  std::string radur = metric_label(radur_id);
  std::string tool_label = metric_label(tool);
  // The labels are copied here because the timing key below may still need them. A status passed
  // with a successful call is ignored.
  metrics.count_call({radur, tool_label, failed ? "failure" : "success",
                      std::string(failed ? failure_type_label(status) : "none")});
  if (execution_secs) metrics.observe_time({std::move(radur), std::move(tool_label)}, *execution_secs);
}

}  // namespace corvexa::runtime::tools
