/*
 * Keeps one health record per MCP server and answers whether a failing one is due for a reconnect.
 * Successes and failures are written into the record by name, and should_reconnect weighs the
 * failure count against a threshold and the attempts against the configured limit. Reports about a
 * name that was never registered are dropped, so register_server has to come first. Readers get
 * copies, which may be stale by the time they are used.
 */
#include "kernel/mcp/mcp_health.h"

#include <algorithm>

namespace corvexa::kernel {
namespace {

// Tool-call transport failures in a row before a server is reconnected; a
// failed connect is enough by itself.
constexpr std::uint32_t kTransportFailureThreshold = 3;
// The first delay, doubled with each attempt already made.
constexpr std::uint64_t kBaseBackoffSecs = 5;
// Bounds the shift: 5 << 10 is 5120 seconds, far from overflowing 64 bits however high the attempt
// count climbs.
constexpr std::uint32_t kMaxBackoffExponent = 10;
// Compared with the `[health_check]` interval to tell whether that one was changed.
constexpr std::uint64_t kDefaultHealthCheckSecs = 60;

}  // namespace

std::string_view mcp_health_status_name(McpHealthStatus status) {
  static constexpr std::string_view kNames[] = {"ready", "setup", "available", "error", "disabled"};
  // The enum value is the index, so the names must stay in the order of McpHealthStatus.
  return kNames[static_cast<std::size_t>(status)];
}

// Leaves reconnect_attempts and tool_count as they were: attempts add up over failures until a
// success clears them.
void McpHealth::mark_failure(std::string error, bool from_transport) {
  status = McpHealthStatus::Error;
  last_error = std::move(error);
  ++consecutive_failures;
  reconnecting = false;
  connected_since.reset();
  last_failure_from_transport = from_transport;
}

HealthMonitorConfig HealthMonitorConfig::from(const types::KernelConfig& config) {
  HealthMonitorConfig out;
  const auto& ext = config.extensions;
  out.auto_reconnect = ext.auto_reconnect;
  out.reconnect_max_attempts = ext.reconnect_max_attempts;
  out.reconnect_max_backoff_secs = ext.reconnect_max_backoff_secs;
  out.health_check_interval_secs = ext.health_check_interval_secs;
  // A `[health_check]` interval set explicitly to 60 cannot be told from the default, so the
  // `[extensions]` value then stays.
  if (config.health_check.health_check_interval_secs != kDefaultHealthCheckSecs) {
    out.health_check_interval_secs = config.health_check.health_check_interval_secs;
  }
  return out;
}

std::uint64_t reconnect_backoff_secs(std::uint32_t attempts, std::uint64_t max_backoff) {
  const std::uint32_t exponent = std::min(attempts, kMaxBackoffExponent);
  // With a max_backoff of 300, attempts 0, 3 and 7 give 5, 40 and 300 seconds (640 before the
  // cap).
  return std::min(kBaseBackoffSecs << exponent, max_backoff);
}

void McpHealthMonitor::register_server(std::string_view name) {
  std::lock_guard lock(mutex_);
  // Registering again keeps the existing record with its history, so reloads may register every
  // current server.
  if (records_.contains(name)) return;
  McpHealth fresh;
  fresh.id = std::string(name);
  records_.emplace(std::string(name), std::move(fresh));
}

void McpHealthMonitor::unregister(std::string_view name) {
  std::lock_guard lock(mutex_);
  if (const auto found = records_.find(name); found != records_.end()) records_.erase(found);
}

void McpHealthMonitor::report_ok(std::string_view name, std::uint64_t tool_count) {
  std::lock_guard lock(mutex_);
  const auto found = records_.find(name);
  if (found == records_.end()) return;
  McpHealth& h = found->second;
  const auto now = core::now_utc();
  h.status = McpHealthStatus::Ready;
  h.tool_count = tool_count;
  h.last_ok = now;
  h.last_error.reset();
  h.consecutive_failures = 0;
  h.reconnect_attempts = 0;
  h.reconnecting = false;
  h.last_failure_from_transport.reset();
  // Set only on the first success after a failure, so it marks the start of the healthy stretch
  // and not the latest call.
  if (!h.connected_since) h.connected_since = now;
}

void McpHealthMonitor::report_error(std::string_view name, std::string error, bool from_transport) {
  std::lock_guard lock(mutex_);
  if (const auto found = records_.find(name); found != records_.end()) {
    found->second.mark_failure(std::move(error), from_transport);
  }
}

void McpHealthMonitor::mark_reconnecting(std::string_view name) {
  std::lock_guard lock(mutex_);
  if (const auto found = records_.find(name); found != records_.end()) {
    found->second.reconnecting = true;
    ++found->second.reconnect_attempts;
  }
}

std::optional<McpHealth> McpHealthMonitor::get_health(std::string_view name) const {
  std::lock_guard lock(mutex_);
  const auto found = records_.find(name);
  if (found == records_.end()) return std::nullopt;
  return found->second;
}

std::vector<McpHealth> McpHealthMonitor::all_health() const {
  std::vector<McpHealth> out;
  std::lock_guard lock(mutex_);
  for (const auto& [name, record] : records_) out.push_back(record);
  return out;
}

bool McpHealthMonitor::should_reconnect(std::string_view name) const {
  if (!config_.auto_reconnect) return false;
  std::lock_guard lock(mutex_);
  const auto found = records_.find(name);
  if (found == records_.end()) return false;
  const McpHealth& h = found->second;
  if (h.status != McpHealthStatus::Error) return false;
  // A failure without a recorded origin counts as a connect failure, with threshold 1.
  const std::uint32_t threshold = h.last_failure_from_transport.value_or(false) ? kTransportFailureThreshold : 1;
  return h.consecutive_failures >= threshold && h.reconnect_attempts < config_.reconnect_max_attempts;
}

}  // namespace corvexa::kernel
