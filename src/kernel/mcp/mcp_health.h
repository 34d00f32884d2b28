#pragma once

// What connects and tool calls have recorded about each MCP server's
// health, and the rule that says when the health loop reconnects one: after
// one failed connect, or three transport failures of tool calls in a row,
// while attempts remain. Thread-safe; one lock over the whole map, held only
// for a look-up or an update.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/time.h"
#include "runtime/mcp/mcp_connection.h"
#include "types/config/kernel_config.h"

namespace corvexa::kernel {

enum class McpHealthStatus : std::uint8_t { Ready, Setup, Available, Error, Disabled };
std::string_view mcp_health_status_name(McpHealthStatus status);

struct McpHealth {
  std::string id;
  McpHealthStatus status = McpHealthStatus::Available;
  std::uint64_t tool_count = 0;
  std::optional<core::Timestamp> last_ok;
  std::optional<std::string> last_error;
  std::uint32_t consecutive_failures = 0;
  std::uint32_t reconnect_attempts = 0;
  std::optional<core::Timestamp> connected_since;
  bool reconnecting = false;
  std::optional<bool> last_failure_from_transport;

  void mark_failure(std::string error, bool from_transport);
};

struct HealthMonitorConfig {
  bool auto_reconnect = true;
  std::uint32_t reconnect_max_attempts = 10;
  std::uint64_t reconnect_max_backoff_secs = 300;
  std::uint64_t health_check_interval_secs = 60;

  // From `[extensions]`, with `[health_check]`'s interval when that one is
  // not the default.
  static HealthMonitorConfig from(const types::KernelConfig& config);
};

// The back-off before reconnect attempt `attempts` + 1, in seconds:
// min(5 * 2^min(attempts, 10), max_backoff).
std::uint64_t reconnect_backoff_secs(std::uint32_t attempts, std::uint64_t max_backoff);

class McpHealthMonitor {
 public:
  explicit McpHealthMonitor(HealthMonitorConfig config) : config_(config) {}

  const HealthMonitorConfig& config() const { return config_; }
  void register_server(std::string_view name);
  void unregister(std::string_view name);
  void report_ok(std::string_view name, std::uint64_t tool_count);
  void report_error(std::string_view name, std::string error, bool from_transport = false);
  void mark_reconnecting(std::string_view name);
  std::optional<McpHealth> get_health(std::string_view name) const;
  std::vector<McpHealth> all_health() const;
  bool should_reconnect(std::string_view name) const;

 private:
  // Constant after construction
  const HealthMonitorConfig config_;
  mutable std::mutex mutex_;
  std::map<std::string, McpHealth, std::less<>> records_;  // guarded by mutex_
};

// The kernel's reporter: transport failures and successful calls of a
// connection land in the health monitor.
class KernelMcpHealthReporter final : public runtime::mcp::McpTransportHealthReporter {
 public:
  explicit KernelMcpHealthReporter(std::shared_ptr<McpHealthMonitor> monitor) : monitor_(std::move(monitor)) {}
  void report_transport_failure(std::string_view server, std::string_view error) override {
    monitor_->report_error(server, std::string(error), true);
  }
  void report_call_ok(std::string_view server, std::size_t tool_count) override {
    monitor_->report_ok(server, tool_count);
  }

 private:
  const std::shared_ptr<McpHealthMonitor> monitor_;
};

}  // namespace corvexa::kernel
