// The start of an agent's background loop and of the kernel's named
// background tasks.

#include "kernel/hands/kernel_hands.h"
#include "kernel/background/background_lifecycle.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "core/time.h"
#include "core/version.h"
#include "kernel/config/config_watcher.h"
#include "kernel/mcp/mcp_subsystem.h"
#include "kernel/background/docker_pool_reaper.h"
#include "kernel/background/heartbeat.h"
#include "kernel/background/proactive_triggers.h"
#include "kernel/background/inbox_status.h"
#include "kernel/background/inbox_watcher.h"
#include "kernel/background/key_health.h"
#include "kernel/background/local_provider_probe.h"
#include "kernel/background/retention.h"
#include "kernel/background/stale_reembed.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/events/external_hooks.h"
#include "kernel/supervisor/background_start.h"
#include "memory/knowledge/decay_sweep.h"
#include "runtime/sandbox/container_pool.h"
#include "runtime/tools/workspace/artifact_store.h"

namespace corvexa::kernel {

namespace background {

ExecutorOptions executor_options(const types::KernelConfig& config) {
  ExecutorOptions options;
  options.max_concurrent_bg_llm = config.max_concurrent_bg_llm;
  const auto* threshold = config.background.find("max_consecutive_rate_limits");
  if (threshold != nullptr && threshold->kind() == core::serde::Kind::UInt &&
      threshold->as_uint() <= std::numeric_limits<std::uint32_t>::max()) {
    options.max_consecutive_rate_limits = static_cast<std::uint32_t>(threshold->as_uint());
  }
  return options;
}

bool kernel_tick(const std::weak_ptr<CorvexaKernel>& kernel, const types::RadurId& radur, const std::string& prompt,
                 std::stop_token stop) {
  const auto strong = kernel.lock();
  if (!strong) return false;
  SendOptions options;
  // The session a message of the "autonomous" channel resolves to: the
  // agent's one session of that channel, apart from its conversations.
  options.session_id = types::SessionId::for_channel(radur, kAutonomousChannel);
  // A tick speaks as the reserved system channel itself, so the send path
  // treats it as the agent's own background work (no routing to a
  // specialist, no guest gate), not as a person's message.
  SenderContext sender;
  sender.channel = std::string(kAutonomousChannel);
  sender.user_id = radur.to_string();
  sender.display_name = std::string(kAutonomousChannel);
  sender.canonical_channel = true;
  options.sender = std::move(sender);
  options.stop = std::move(stop);
  const SendResult sent = strong->send_message_full(radur, prompt, options);
  if (sent) return false;
  core::log::event(core::log::Level::Warn, "Background tick failed",
                   {{"radur_id", radur.to_string()}, {"error", sent.error().display()}});
  return sent.error().rate_limit_defer().has_value();
}

}  // namespace background

void CorvexaKernel::start_background_for_radur(const types::RadurId& radur, std::string_view name,
                                               const types::ScheduleMode& schedule) {
  // A proactive agent runs no loop: its conditions become triggers.
  if (const auto* proactive = std::get_if<types::ScheduleMode::Proactive>(&schedule.value);
      proactive != nullptr && !proactive->conditions.empty()) {
    register_proactive_triggers(trigger_engine(), radur, name, proactive->conditions);
  }
  executor_.start_radur(radur, name, schedule,
                        [weak = weak_from_this()](const types::RadurId& id, const std::string& prompt,
                                                  std::stop_token stop) {
                          return background::kernel_tick(weak, id, prompt, std::move(stop));
                        });
}

namespace {

// Creates the inbox and its processed folder; false (logged) when the
// watcher cannot run.
bool prepare_inbox(const InboxSettings& inbox, const std::filesystem::path& dir) {
  if (!inbox.enabled) {
    core::log::event(core::log::Level::Debug, "Inbox watcher disabled");
    return false;
  }
  const std::filesystem::path processed = dir / kInboxProcessedFolder;
  for (const auto& [path, failure] : {std::pair{dir, "Failed to create inbox directory"},
                                      std::pair{processed, "Failed to create inbox/processed directory"}}) {
    std::error_code code;
    std::filesystem::create_directories(path, code);
    if (code) {
      core::log::event(core::log::Level::Warn, failure, {{"path", path.string()}, {"error", code.message()}});
      return false;
    }
  }
  core::log::event(core::log::Level::Info, "Inbox watcher started",
                   {{"dir", dir.string()},
                    {"interval_secs", inbox.poll_interval_secs},
                    {"default_radur", inbox.default_radur ? "Some(\"" + *inbox.default_radur + "\")" : "None"}});
  return true;
}

// One file's turn, on a supervised task of its own, so that a long turn never
// holds up the scan.
void dispatch_inbox_file(const std::weak_ptr<CorvexaKernel>& weak, const std::weak_ptr<InboxWatcher>& watcher,
                         InboxDispatch file) {
  const auto kernel = weak.lock();
  if (!kernel) return;
  kernel->supervisor().spawn_supervised("inbox_dispatch", [weak, watcher, file = std::move(file)](std::stop_token) {
    const auto kernel = weak.lock();
    if (!kernel) return;
    core::log::event(core::log::Level::Info, "Inbox: dispatching file to agent",
                     {{"radur", file.radur_name}, {"file", file.file_name}});
    auto sent = kernel->send_message(file.radur, file.message);
    if (sent) {
      core::log::event(core::log::Level::Info, "Inbox: message delivered",
                       {{"radur", file.radur_name}, {"file", file.file_name},
                        {"response_len", sent->result.response.size()}});
    } else {
      core::log::event(core::log::Level::Warn, "Inbox: failed to deliver message",
                       {{"radur", file.radur_name}, {"file", file.file_name}, {"error", sent.error().display()}});
    }
    const bool finalised = finalize_inbox_file(file.path, file.path.parent_path() / kInboxProcessedFolder);
    if (const auto owner = watcher.lock()) owner->complete(file.path, finalised);
  });
}

// The watcher's tick: one scan, unless the kernel is going.
std::function<void()> inbox_watcher_tick(const std::weak_ptr<CorvexaKernel>& weak, const std::filesystem::path& dir,
                                         const InboxSettings& inbox) {
  auto watcher = std::make_shared<InboxWatcher>(dir, inbox.default_radur, nullptr);
  watcher->set_dispatch([weak, owner = std::weak_ptr<InboxWatcher>(watcher)](InboxDispatch file) {
    dispatch_inbox_file(weak, owner, std::move(file));
  });
  return [weak, watcher] {
    const auto kernel = weak.lock();
    if (!kernel) return;
    if (kernel->is_shutting_down()) {
      core::log::event(core::log::Level::Info, "Inbox watcher stopping (shutdown)");
      return;
    }
    watcher->scan(kernel->radur_registry(), core::now_utc());
  };
}

// The scan period: the configured one, at least a second.
std::chrono::seconds inbox_period(const InboxSettings& inbox) {
  return std::chrono::seconds(
      std::max<std::uint64_t>(std::min<std::uint64_t>(inbox.poll_interval_secs, supervisor::kMaxTaskPeriodSecs), 1));
}

}  // namespace

std::vector<std::string> CorvexaKernel::start_background_agents(std::vector<supervisor::OuterTask> outer) {
  const auto config = config_snapshot();
  // The context engine prepares itself once before it serves turns (a
  // plug-in's bootstrap hook may run for a while, so not on boot's thread).
  supervisor_.spawn_supervised("context_engine_bootstrap", [weak = weak_from_this()](std::stop_token) {
    if (const auto kernel = weak.lock()) kernel->context_engines().bootstrap_global(*kernel->config_snapshot());
  });
  // MCP servers connect after boot, never holding it up; the health loop
  // runs whether or not any server is configured.
  if (!mcp_->effective_servers().empty()) {
    supervisor_.spawn_supervised("connect_mcp_servers", [weak = weak_from_this()](std::stop_token stop) {
      if (const auto kernel = weak.lock()) kernel->connect_mcp_servers(stop);
    });
  }
  supervisor_.spawn_supervised("mcp_health_loop", [weak = weak_from_this()](std::stop_token stop) {
    run_mcp_health_loop(weak, stop);
  });
  supervisor::BackgroundStart start(supervisor_);
  for (auto& task : outer) {
    if (!start.bind_periodic(task.name, std::move(task.tick))) {
      core::log::event(core::log::Level::Warn, "Unknown background task skipped", {{"task", task.name}});
    }
  }

  start.bind(supervisor::kCronScheduler, [weak = weak_from_this()](std::stop_token stop) {
    cron::run_cron_scheduler_loop(weak, std::move(stop));
  });
  fire_external_hook(*this, ExternalHookEvent::GatewayStartup, Json{{"version", std::string(core::kReleaseVersion)}});
  // Vectors of an earlier embedding model get fresh ones, a bounded batch
  // per start; nothing here waits for it.
  spawn_stale_embedding_reembed(shared_from_this());

  // Saved hand instances come back before the agents' own start, so their
  // agents start with the rest.
  if (const auto hands = hands_of(*this)) hands->restore_at_start();

  std::vector<types::RadurEntry> registered;
  for (const auto& entry : registry_.list()) registered.push_back(*entry);
  auto agents = supervisor::staggered_agents(registered);
  const bool any_agent = !agents.empty();
  start.bind(
      supervisor::kStaggeredStart,
      [weak = weak_from_this(), agents = std::move(agents)](std::stop_token stop) {
        const auto kernel = weak.lock();
        if (!kernel) return;
        supervisor::run_staggered_start(
            agents,
            [&kernel](const supervisor::StaggeredAgent& agent) {
              kernel->start_background_for_radur(agent.id, agent.name, agent.schedule);
            },
            stop);
      },
      [any_agent] { return any_agent; });

  // The check period comes from the task table; the timeout is the one the
  // daemon started with.
  start.bind_periodic(supervisor::kHeartbeatMonitor,
                      [weak = weak_from_this(),
                       monitor = std::make_shared<HeartbeatMonitor>(config->heartbeat.default_timeout_secs)] {
                        const auto kernel = weak.lock();
                        if (!kernel) return;
                        if (kernel->is_shutting_down()) {
                          core::log::event(core::log::Level::Info, "Heartbeat monitor stopping (shutdown)");
                          return;
                        }
                        monitor->tick(kernel->radur_registry(), *kernel->config_snapshot(), core::now_utc());
                      });

  // Local model servers, probed at once and then every period; the set of
  // providers whose absence deserves a warning is the one the daemon
  // started with.
  start.bind_periodic(supervisor::kLocalProviderProbe,
                      [weak = weak_from_this(), configured = supervisor::probed_providers(*config),
                       client = std::make_shared<core::http::HttpClient>(background::probe_client_options())] {
                        const auto kernel = weak.lock();
                        if (!kernel || kernel->is_shutting_down()) return;
                        background::run_local_provider_probe_pass(*kernel, *client, configured,
                                                                  kernel->shutdown_token());
                      });

  // Retention. The session limits are the ones the daemon started with; the
  // other sweeps read the live configuration at every tick.
  start.bind_periodic(supervisor::kSessionRetentionCleanup,
                      [weak = weak_from_this(), days = config->session.retention_days,
                       keep = config->session.max_sessions_per_radur] {
                        if (const auto kernel = weak.lock()) sweep_sessions(*kernel->memory_substrate(), days, keep);
                      });
  // The start-up prune follows the retention task's spawn, whose first run
  // comes a full period later, so the two never overlap.
  start.run_after(supervisor::kSessionRetentionCleanup, [weak = weak_from_this(), session = config->session] {
    if (const auto kernel = weak.lock()) supervisor::startup_session_prune(*kernel->memory_substrate(), session);
  });
  // Old spilled tool results go once per process, in the background, from
  // the folder the kernel's turns spill into.
  start.run_after(supervisor::kDbRetentionSweep, [this, days = config->tool_results.artifact_max_age_days] {
    if (days == 0) return;
    runtime::tools::workspace::run_startup_gc_once(
        data_dir_ / "artifacts", std::chrono::seconds(std::uint64_t{days} * 86'400),
        [this](std::function<void()> pass) {
          supervisor_.spawn_supervised("artifact_gc", [pass = std::move(pass)](std::stop_token) { pass(); });
        });
  });
  start.bind_periodic(supervisor::kDbRetentionSweep, [weak = weak_from_this()] {
    const auto kernel = weak.lock();
    if (!kernel) return;
    const auto live = kernel->config_snapshot();
    sweep_db_retention(*kernel->memory_substrate(), kernel->approvals(),
                       DbRetention{live->memory.soft_delete_retention_days, live->queue.task_queue_retention_days,
                                   live->approval.audit_retention_days},
                       std::chrono::duration_cast<std::chrono::seconds>(core::now_utc().time_since_epoch()).count());
  });
  start.bind_periodic(supervisor::kMeteringCleanup, [weak = weak_from_this()] {
    const auto kernel = weak.lock();
    if (!kernel) return;
    sweep_usage_events(*kernel->metering().usage_store().pool(), kernel->config_snapshot()->usage.retention_days);
  });
  start.bind(supervisor::kTaskQueueTtlSweep, [weak = weak_from_this(), clock = supervisor_.clock()](std::stop_token stop) {
    while (true) {
      std::uint64_t ttl = 0;
      if (const auto kernel = weak.lock()) ttl = kernel->config_snapshot()->queue.task_ttl_secs;
      if (clock->sleep_for(stop, task_ttl_sweep_pause(ttl))) return;
      const auto kernel = weak.lock();
      if (!kernel || kernel->is_shutting_down()) return;
      ttl = kernel->config_snapshot()->queue.task_ttl_secs;
      if (ttl == 0) continue;
      if (auto expired = kernel->memory_substrate()->task_queue().task_expire_stale(ttl); !expired) {
        core::log::event(core::log::Level::Warn, "Task queue TTL sweep failed: " + expired.error().display());
      } else if (*expired > 0) {
        core::log::event(core::log::Level::Info,
                         fmt::format("Task queue TTL: expired {} unclaimed tasks (older than {}s)", *expired, ttl));
      }
    }
  });

  // The file inbox, with the settings the daemon started with.
  const InboxSettings inbox = inbox_settings(*config);
  const std::filesystem::path inbox_dir = resolve_inbox_dir(inbox.directory, config->home_dir);
  start.bind_periodic(
      supervisor::kInboxWatcher, inbox_watcher_tick(weak_from_this(), inbox_dir, inbox),
      [inbox, inbox_dir] { return prepare_inbox(inbox, inbox_dir); }, inbox_period(inbox));

  // Memory upkeep, with the settings the daemon started with.
  start.bind_periodic(supervisor::kMemoryConsolidation, [weak = weak_from_this()] {
    const auto kernel = weak.lock();
    if (!kernel) return;
    auto report = kernel->memory_substrate()->consolidate();
    if (!report) {
      core::log::event(core::log::Level::Warn, "Memory consolidation failed: " + report.error().display());
    } else if (report->merged > 0 || report->decayed > 0) {
      core::log::event(core::log::Level::Info, "Memory consolidation completed",
                       {{"merged", report->merged}, {"decayed", report->decayed}, {"duration_ms", report->duration_ms}});
    }
  });
  start.bind_periodic(supervisor::kMemoryDecay, [weak = weak_from_this(), decay = config->memory.decay] {
    const auto kernel = weak.lock();
    if (!kernel) return;
    auto deleted = memory::run_decay(*kernel->memory_substrate()->pool(), decay);
    if (!deleted) {
      core::log::event(core::log::Level::Warn, "Memory decay sweep failed: " + deleted.error().display());
    } else if (*deleted > 0) {
      core::log::event(core::log::Level::Info, "Memory decay sweep completed", {{"deleted", *deleted}});
    }
  });

  // The sweep runs at once, then every period, until shutdown.
  start.bind_periodic(supervisor::kGcSweep, [weak = weak_from_this()] {
    const auto kernel = weak.lock();
    if (!kernel || kernel->is_shutting_down()) return;
    kernel->gc_sweep();
  });

  // Idle sandbox containers are cleaned with the live limits and destroyed
  // at shutdown.
  start.bind(kDockerPoolReaper, [weak = weak_from_this()](std::stop_token stop) {
    run_docker_pool_reaper(
        *runtime::sandbox::global_container_pool(),
        [weak]() -> std::shared_ptr<const types::KernelConfig> {
          const auto kernel = weak.lock();
          return kernel ? kernel->config_snapshot() : nullptr;
        },
        std::move(stop));
  });

  // The audit retention tasks keep the values they start with; a later
  // configuration reload does not change them.
  const auto audit = config->audit;
  start.bind_periodic(supervisor::kAuditLogPruner, [weak = weak_from_this(), days = audit.retention_days] {
    const auto kernel = weak.lock();
    if (!kernel) return;
    if (const std::size_t removed = kernel->audit_log().prune(days); removed > 0) {
      core::log::event(core::log::Level::Info,
                       fmt::format("Audit log pruning: removed {} entries older than {} days", removed, days));
    }
  });
  start.bind_periodic(supervisor::kAuditRetentionTrim, [weak = weak_from_this(), policy = audit.retention] {
    const auto kernel = weak.lock();
    if (!kernel) return;
    memory::record_trim(kernel->audit_log(), kernel->audit_log().trim(policy, core::now_utc()));
  });

  // The owner hears of missing keys on their chat identities, in the
  // background; the log carries the same report.
  if (auto notice = report_missing_api_keys(*config)) notify_owner_bg(std::move(*notice));

  auto started = start.start(*config);
  // Not one of the named tasks: one plain sweep per kernel, right after the
  // agents' loops.
  spawn_approval_sweep_task();
  spawn_config_watcher(*this);
  return started;
}

}  // namespace corvexa::kernel
