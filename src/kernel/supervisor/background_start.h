#pragma once

// The start of the kernel's named background tasks, once, after boot: a table
// of every named task in its fixed start order, each with the condition under
// which it starts, its shape (one-shot body or periodic tick) and the log line
// written once it is spawned. The table holds only tasks that exist; the
// kernel binds the body of each, and a layer above it binds the few whose
// work is its own (OuterTask). The conditions that the configuration decides
// are computed here from one snapshot; a bound task may add a condition of
// its own (for a section this table cannot read).
//
// Threading: bind on one thread, then call start() once; the tasks run under
// the supervisor.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/supervisor/supervisor.h"
#include "memory/memory_substrate.h"
#include "types/config/books/audit.h"
#include "types/config/kernel_config.h"
#include "types/identity/ids.h"
#include "types/identity/radur_entry.h"
#include "types/identity/schedule.h"

namespace corvexa::kernel::supervisor {

// The named tasks in start order.
inline constexpr std::string_view kStaggeredStart = "background_agents_staggered_start";
inline constexpr std::string_view kHeartbeatMonitor = "heartbeat_monitor";
inline constexpr std::string_view kInboxWatcher = "inbox_watcher";
inline constexpr std::string_view kLocalProviderProbe = "local_provider_probe";
inline constexpr std::string_view kMeteringCleanup = "metering_cleanup";
inline constexpr std::string_view kDbRetentionSweep = "db_retention_sweep";
inline constexpr std::string_view kTaskQueueTtlSweep = "task_queue_ttl_sweep";
inline constexpr std::string_view kAuditLogPruner = "audit_log_pruner";
inline constexpr std::string_view kAuditRetentionTrim = "audit_retention_trim";
inline constexpr std::string_view kSessionRetentionCleanup = "session_retention_cleanup";
inline constexpr std::string_view kUploadCleanup = "upload_cleanup";
inline constexpr std::string_view kMemoryConsolidation = "memory_consolidation";
inline constexpr std::string_view kMemoryDecay = "memory_decay";
inline constexpr std::string_view kGcSweep = "gc_sweep";
inline constexpr std::string_view kCronScheduler = "cron_scheduler";

inline constexpr std::chrono::seconds kDailyPeriod{86'400};
inline constexpr std::chrono::seconds kUploadCleanupPeriod{3'600};
inline constexpr std::chrono::seconds kGcSweepPeriod{300};
// A probe period below this is replaced by kDefaultProbePeriod.
inline constexpr std::uint64_t kMinProbePeriodSecs = 2;
inline constexpr std::chrono::seconds kDefaultProbePeriod{60};
// The pause between two staggered agent starts (after the second one).
inline constexpr std::chrono::milliseconds kStaggerPause{500};

// Longer periods are cut to this (about 136 years), which a nanosecond
// clock still holds.
inline constexpr std::uint64_t kMaxTaskPeriodSecs = std::uint64_t{1} << 32;

// The audit retention trim's period: `trim_interval_secs` seconds, none when
// absent or 0 (no trim task).
std::optional<std::chrono::seconds> audit_trim_period(const types::AuditRetentionConfig& retention);

// The heartbeat check interval actually used: 0 becomes 1 with a warning.
std::uint64_t heartbeat_interval_secs(const types::HeartbeatTomlConfig& heartbeat);
// The local provider probe's period: `local_probe_interval_secs` when 2 or
// more, else 60 seconds.
std::chrono::seconds local_probe_period(std::uint64_t configured_secs);
// The lower-cased default provider and fallback providers, duplicates
// collapsed.
std::set<std::string> probed_providers(const types::KernelConfig& config);

// One agent handed to the staggered start.
struct StaggeredAgent {
  types::RadurId id;
  std::string name;
  types::ScheduleMode schedule;
};

// The agents the staggered start walks: in list order, every enabled agent
// whose schedule is not reactive.
std::vector<StaggeredAgent> staggered_agents(const std::vector<types::RadurEntry>& registered);

// Starts each agent's background loop in list order; the first two back to
// back, then `pause` after each further start (and after the last), then
// logs "Started {n} background agent loop(s) (staggered)". Ends early when
// `stop` fires. Answers how many were started.
std::size_t run_staggered_start(const std::vector<StaggeredAgent>& agents,
                                const std::function<void(const StaggeredAgent&)>& start_one,
                                const std::stop_token& stop, std::chrono::milliseconds pause = kStaggerPause);

namespace detail {
struct TaskSpec;
}

// A periodic task of the table whose tick belongs to a layer above the
// kernel (the upload store is the API's): the kernel binds it into the
// table's place of `name` at the start, so it runs, and stops at shutdown,
// like every other named task.
struct OuterTask {
  std::string_view name;
  std::function<void()> tick;
};

// The start-up prune of stored sessions: those older than
// `retention_days`, then each agent's beyond `max_sessions_per_radur` (0
// switches either off), then a compaction of the database when anything was
// removed. Failures are logged and the prune goes on; answers how many
// sessions were removed.
std::size_t startup_session_prune(const memory::MemorySubstrate& memory, const types::SessionConfig& session);

class BackgroundStart {
 public:
  // A task's own condition, asked at start() (empty: always).
  using Condition = std::function<bool()>;

  // Every named task in start order, none bound yet.
  explicit BackgroundStart(Supervisor& supervisor);

  // Binds a one-shot or long-running body to the named task; answers false
  // for a name not in the table.
  bool bind(std::string_view name, Supervisor::Body body, Condition condition = {});
  // Binds a tick run on the task's periodic shape; the period is the one the
  // table derives from the configuration (`fallback_period` for the tasks
  // whose period comes from their own settings).
  bool bind_periodic(std::string_view name, std::function<void()> tick, Condition condition = {},
                     std::chrono::nanoseconds fallback_period = kDailyPeriod);

  // Runs `step` inside start(), right after the named task's place in the
  // order (whether or not that task was spawned): work of the start
  // sequence that is no task. False for a name not in the table.
  bool run_after(std::string_view name, std::function<void()> step);

  // Spawns, in table order, every bound task whose conditions hold on
  // `config` and writes their log lines; answers the names spawned. A task
  // the program did not bind (an outer task of a layer that is not there)
  // is skipped, its log line too. Never fails.
  std::vector<std::string> start(const types::KernelConfig& config);

  // The table's task names, in order.
  std::vector<std::string_view> names() const;

 private:
  struct Slot {
    const detail::TaskSpec* spec = nullptr;
    Supervisor::Body body{};       // one-shot or long-running
    std::function<void()> tick{};  // periodic
    std::chrono::nanoseconds fallback_period{0};
    Condition condition{};
    std::function<void()> after{};
  };
  Slot* find(std::string_view name);
  void spawn_slot(Slot& slot, const types::KernelConfig& config, std::vector<std::string>& spawned);

  Supervisor& supervisor_;
  std::vector<Slot> slots_;
};

}  // namespace corvexa::kernel::supervisor
