#include "kernel/supervisor/background_start.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "core/log.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "kernel/background/docker_pool_reaper.h"
#include "kernel/background/retention.h"

namespace corvexa::kernel::supervisor {

namespace log = core::log;
using types::KernelConfig;

namespace {

using std::chrono::hours;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// The `[audit]` section as the tasks read it; a section that does not read
// (the loader refuses such a file) gives the defaults.
types::AuditConfig audit_of(const KernelConfig& c) { return c.audit; }

bool session_retention_wanted(const KernelConfig& c) {
  const auto& s = c.session;
  return (s.retention_days > 0 || s.max_sessions_per_radur > 0) && s.cleanup_interval_hours > 0;
}

}  // namespace

std::optional<std::chrono::seconds> audit_trim_period(const types::AuditRetentionConfig& retention) {
  if (!retention.trim_interval_secs || *retention.trim_interval_secs == 0) return std::nullopt;
  return std::chrono::seconds(
      static_cast<std::chrono::seconds::rep>(std::min(*retention.trim_interval_secs, kMaxTaskPeriodSecs)));
}

std::uint64_t heartbeat_interval_secs(const types::HeartbeatTomlConfig& heartbeat) {
  if (heartbeat.check_interval_secs != 0) return heartbeat.check_interval_secs;
  log::event(log::Level::Warn,
             "[heartbeat] check_interval_secs = 0 is invalid (an interval period must be non-zero); using 1s");
  return 1;
}

std::chrono::seconds local_probe_period(std::uint64_t configured_secs) {
  if (configured_secs < kMinProbePeriodSecs) return kDefaultProbePeriod;
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(
      std::min<std::uint64_t>(configured_secs, static_cast<std::uint64_t>(std::chrono::seconds::max().count()))));
}

std::set<std::string> probed_providers(const KernelConfig& config) {
  std::set<std::string> names{core::ascii_lower(config.default_model.provider)};
  for (const auto& fallback : config.fallback_providers) names.insert(core::ascii_lower(fallback.provider));
  return names;
}

std::vector<StaggeredAgent> staggered_agents(const std::vector<types::RadurEntry>& registered) {
  std::vector<StaggeredAgent> agents;
  for (const auto& entry : registered) {
    if (!entry.manifest.enabled) continue;
    if (std::holds_alternative<types::ScheduleMode::Reactive>(entry.manifest.schedule.value)) continue;
    agents.push_back(StaggeredAgent{entry.id, entry.name, entry.manifest.schedule});
  }
  return agents;
}

std::size_t run_staggered_start(const std::vector<StaggeredAgent>& agents,
                                const std::function<void(const StaggeredAgent&)>& start_one,
                                const std::stop_token& stop, std::chrono::milliseconds pause) {
  std::size_t started = 0;
  for (std::size_t i = 0; i < agents.size(); ++i) {
    if (stop.stop_requested()) return started;
    start_one(agents[i]);
    ++started;
    if (i != 0 && sleep_or_stop(stop, pause)) return started;
  }
  log::event(log::Level::Info, fmt::format("Started {} background agent loop(s) (staggered)", agents.size()),
             {{"n", agents.size()}});
  return started;
}

namespace detail {

// What the configuration decides about one named task.
struct TaskSpec {
  std::string_view name;
  bool (*wanted)(const KernelConfig&) = nullptr;              // null: always
  nanoseconds (*period)(const KernelConfig&) = nullptr;       // periodic tasks whose period it gives
  void (*after_spawn)(const KernelConfig&) = nullptr;         // the start line
  bool once = false;          // runs its work once: never restarted
  bool run_at_start = false;  // periodic: the first tick at the spawn
};

namespace {

nanoseconds daily(const KernelConfig&) { return kDailyPeriod; }

// The values at boot; the sweep reads the live ones at every tick.
void db_retention_line(const KernelConfig& c) {
  log::event(log::Level::Info, fmt::format("DB retention sweep scheduled daily (memory={}d, task_queue={}d, "
                                           "approval_audit={}d at boot; re-read every tick)",
                                           c.memory.soft_delete_retention_days, c.queue.task_queue_retention_days,
                                           c.approval.audit_retention_days));
}

// In start order. The tasks not built yet are listed in README.md ("Not built
// yet").
const TaskSpec kTaskTable[] = {
      {.name = kStaggeredStart, .once = true},
      {.name = kHeartbeatMonitor,
       .period = [](const KernelConfig& c) -> nanoseconds { return seconds(heartbeat_interval_secs(c.heartbeat)); },
       .after_spawn =
           [](const KernelConfig& c) {
             // Read without the warning, which the period already gave.
             const std::uint64_t used = std::max<std::uint64_t>(c.heartbeat.check_interval_secs, 1);
             log::event(log::Level::Info, fmt::format("Heartbeat monitor started (interval: {}s)", used));
           }},
      {.name = kInboxWatcher, .run_at_start = true},
      {.name = kLocalProviderProbe,
       .period = [](const KernelConfig& c) -> nanoseconds { return local_probe_period(c.local_probe_interval_secs); },
       .run_at_start = true},
      {.name = kMeteringCleanup, .period = daily},
      {.name = kDbRetentionSweep,
       .period = daily,
       .after_spawn = db_retention_line},
      {.name = kTaskQueueTtlSweep},
      {.name = kAuditLogPruner,
       .wanted = [](const KernelConfig& c) { return audit_of(c).retention_days != 0; },
       .period = daily,
       .after_spawn =
           [](const KernelConfig& c) {
             log::event(log::Level::Info, fmt::format("Audit log pruning scheduled daily (retention_days={})",
                                                      audit_of(c).retention_days));
           }},
      {.name = kAuditRetentionTrim,
       .wanted = [](const KernelConfig& c) { return audit_trim_period(audit_of(c).retention).has_value(); },
       .period = [](const KernelConfig& c) -> nanoseconds { return *audit_trim_period(audit_of(c).retention); },
       .after_spawn =
           [](const KernelConfig& c) {
             const auto retention = audit_of(c).retention;
             const std::string cap = retention.max_in_memory_entries
                                         ? fmt::format("Some({})", *retention.max_in_memory_entries)
                                         : std::string("None");
             log::event(log::Level::Info,
                        fmt::format("Audit retention trim scheduled every {}s (per-action policy: {} rules, "
                                    "max_in_memory={})",
                                    *retention.trim_interval_secs, retention.retention_days_by_action.size(), cap));
           }},
      {.name = kSessionRetentionCleanup,
       .wanted = session_retention_wanted,
       .period = [](const KernelConfig& c) -> nanoseconds { return hours(c.session.cleanup_interval_hours); },
       .after_spawn =
           [](const KernelConfig& c) {
             log::event(log::Level::Info,
                        fmt::format("Session retention cleanup scheduled every {} hour(s) (retention_days={}, "
                                    "max_per_radur={})",
                                    c.session.cleanup_interval_hours, c.session.retention_days,
                                    c.session.max_sessions_per_radur));
           }},
      {.name = kUploadCleanup,
       .period = [](const KernelConfig&) -> nanoseconds { return kUploadCleanupPeriod; },
       .after_spawn =
           [](const KernelConfig&) {
             log::event(log::Level::Info, "Image upload cleanup scheduled every 1 hour (TTL=24h)");
           }},
      {.name = kMemoryConsolidation,
       .wanted = [](const KernelConfig& c) { return c.memory.consolidation_interval_hours != 0; },
       .period = [](const KernelConfig& c) -> nanoseconds {
         return hours(static_cast<hours::rep>(
             std::min<std::uint64_t>(c.memory.consolidation_interval_hours, std::uint64_t{1} << 40)));
       },
       .after_spawn =
           [](const KernelConfig& c) {
             log::event(log::Level::Info, fmt::format("Memory consolidation scheduled every {} hour(s)",
                                                      c.memory.consolidation_interval_hours));
           }},
      {.name = kMemoryDecay,
       .wanted = [](const KernelConfig& c) { return c.memory.decay.enabled && c.memory.decay.decay_interval_hours != 0; },
       .period = [](const KernelConfig& c) -> nanoseconds { return hours(c.memory.decay.decay_interval_hours); },
       .after_spawn =
           [](const KernelConfig& c) {
             log::event(log::Level::Info,
                        fmt::format("Memory decay scheduled every {} hour(s)", c.memory.decay.decay_interval_hours));
           }},
      {.name = kGcSweep,
       .period = [](const KernelConfig&) -> nanoseconds { return kGcSweepPeriod; },
       .after_spawn =
           [](const KernelConfig&) { log::event(log::Level::Info, "In-memory GC sweep scheduled every 5 minutes"); },
       .run_at_start = true},
      // Runs a loop of its own: a clean-up at once, then every period.
      {.name = kDockerPoolReaper,
       .wanted = [](const KernelConfig& c) { return c.docker.enabled; },
       .after_spawn =
           [](const KernelConfig& c) {
             log::event(log::Level::Info, "Docker sandbox container reaper scheduled every 60 seconds",
                        {{"idle_timeout_secs", c.docker.idle_timeout_secs},
                         {"max_age_secs", c.docker.max_age_secs},
                         {"scope", core::serde::name_of(c.docker.scope)}});
           },
       .once = true},
      // Runs a loop of its own on a 15-second grid.
      {.name = kCronScheduler, .once = true},
};

}  // namespace
}  // namespace detail

std::size_t startup_session_prune(const memory::MemorySubstrate& memory, const types::SessionConfig& session) {
  const std::uint32_t days = session.retention_days;
  const std::uint32_t keep = session.max_sessions_per_radur;
  if (days == 0 && keep == 0) return 0;
  const std::size_t removed = prune_sessions_by_limits(memory, days, keep, "Startup session prune");
  if (removed == 0) return 0;
  if (auto vacuum = memory::MemorySubstrate::vacuum_inner(memory.pool(), removed); !vacuum)
    log::event(log::Level::Warn, fmt::format("Startup VACUUM after session prune failed: {}", vacuum.error().display()));
  log::event(log::Level::Info, fmt::format("Startup session prune: removed {} session(s)", removed));
  return removed;
}

BackgroundStart::BackgroundStart(Supervisor& supervisor) : supervisor_(supervisor) {
  slots_.reserve(std::size(detail::kTaskTable));
  for (const detail::TaskSpec& spec : detail::kTaskTable) slots_.push_back(Slot{.spec = &spec});
}

BackgroundStart::Slot* BackgroundStart::find(std::string_view name) {
  auto it = std::ranges::find_if(slots_, [name](const Slot& slot) { return slot.spec->name == name; });
  return it == slots_.end() ? nullptr : &*it;
}

bool BackgroundStart::bind(std::string_view name, Supervisor::Body body, Condition condition) {
  Slot* slot = find(name);
  if (slot == nullptr) return false;
  slot->body = std::move(body);
  slot->tick = nullptr;
  slot->condition = std::move(condition);
  return true;
}

bool BackgroundStart::bind_periodic(std::string_view name, std::function<void()> tick, Condition condition,
                                    std::chrono::nanoseconds fallback_period) {
  Slot* slot = find(name);
  if (slot == nullptr) return false;
  slot->tick = std::move(tick);
  slot->body = nullptr;
  slot->condition = std::move(condition);
  slot->fallback_period = fallback_period;
  return true;
}

bool BackgroundStart::run_after(std::string_view name, std::function<void()> step) {
  Slot* slot = find(name);
  if (slot == nullptr) return false;
  slot->after = std::move(step);
  return true;
}

std::vector<std::string> BackgroundStart::start(const KernelConfig& config) {
  std::vector<std::string> spawned;
  for (Slot& slot : slots_) {
    spawn_slot(slot, config, spawned);
    if (slot.after) slot.after();
  }
  // The last line of the start, whatever the peer network's tasks do.
  if (config.network_enabled)
    log::event(log::Level::Info, "KTW network enabled — peer discovery will use shared_secret from config");
  return spawned;
}

void BackgroundStart::spawn_slot(Slot& slot, const KernelConfig& config, std::vector<std::string>& spawned) {
  const detail::TaskSpec& spec = *slot.spec;
  const bool bound = slot.body || slot.tick;
  if (!bound) {
    log::event(log::Level::Debug, "Background task not bound by this program", {{"task", spec.name}});
    return;
  }
  if (spec.wanted != nullptr && !spec.wanted(config)) return;
  if (slot.condition && !slot.condition()) return;
  // Derived also for a task bound to a loop of its own, so that a setting
  // it replaces is reported the same way.
  const nanoseconds period = spec.period != nullptr ? spec.period(config) : slot.fallback_period;
  const TaskOptions options{.run_at_start = spec.run_at_start, .restart = !spec.once};
  if (slot.tick) {
    supervisor_.spawn_periodic(spec.name, period, std::move(slot.tick), options);
  } else {
    supervisor_.spawn_supervised(spec.name, std::move(slot.body), options);
  }
  spawned.emplace_back(spec.name);
  if (spec.after_spawn != nullptr) spec.after_spawn(config);
}

std::vector<std::string_view> BackgroundStart::names() const {
  std::vector<std::string_view> out;
  out.reserve(slots_.size());
  for (const Slot& slot : slots_) out.push_back(slot.spec->name);
  return out;
}

}  // namespace corvexa::kernel::supervisor
