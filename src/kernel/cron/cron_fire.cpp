#include "kernel/cron/cron_fire.h"

#include <fmt/format.h>

#include <cmath>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <thread>

#include "core/http/proxied_client.h"
#include "core/log.h"
#include "core/serde/serde.h"
#include "core/time.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/cron/cron_delivery.h"
#include "kernel/cron/cron_scheduler.h"
#include "kernel/cron/cron_script.h"
#include "memory/knowledge/kv_store.h"
#include "runtime/context/token_estimate.h"
#include "runtime/tools/process/command_queue.h"

namespace corvexa::kernel::cron {

namespace {

using core::log::Level;
using types::CronAction;
using types::CronDelivery;
using types::CronJob;

// --- delivery ---

// The kernel's channel sender as the delivery engine's contract.
class KernelCronBridge final : public CronChannelSender {
 public:
  explicit KernelCronBridge(std::shared_ptr<notify::ChannelSender> sender) : sender_(std::move(sender)) {}
  std::expected<void, std::string> send_channel_message(std::string_view channel_type, std::string_view recipient,
                                                        std::string_view text,
                                                        const std::optional<std::string>& thread_id,
                                                        const std::optional<std::string>&) override {
    return sender_->send(channel_type, recipient, text, thread_id);
  }

 private:
  std::shared_ptr<notify::ChannelSender> sender_;
};

// The one client of every cron webhook post: 30 s per request, no
// redirects, built once; a failed build is kept and never retried.
CronHttpClient shared_fan_out_http_client() {
  static const CronHttpClient client = []() -> CronHttpClient {
    try {
      auto options = core::http::proxied_client_builder();
      options.default_timeout = std::chrono::seconds(30);
      options.redirects.reset();
      return std::shared_ptr<const core::http::HttpClient>(std::make_shared<core::http::HttpClient>(options));
    } catch (const std::exception& e) {
      return std::string("HTTP client unavailable for cron fan-out: ") + e.what();
    }
  }();
  return client;
}

std::filesystem::path workspace_of(CorvexaKernel& kernel, const types::RadurId& radur) {
  const auto entry = kernel.radur_registry().get(radur);
  if (entry && entry->manifest.workspace) return *entry->manifest.workspace;
  return {};
}

void legacy_delivery(CorvexaKernel& kernel, const types::RadurId& radur, std::string_view output,
                     const CronDelivery& delivery) {
  if (output.empty()) return;
  const memory::KvStore kv(kernel.memory_substrate()->pool());
  const auto sender = kernel.channel_sender();
  if (const auto* channel = delivery.get_if<CronDelivery::Channel>()) {
    core::log::event(Level::Debug, "Cron: delivering to channel", {{"channel", channel->channel}, {"to", channel->to}});
    (void)kv.set(radur, kLastChannelKey, Json{{"channel", channel->channel}, {"recipient", channel->to}});
    if (auto sent = sender->send(channel->channel, channel->to, output, std::nullopt); !sent) {
      core::log::event(Level::Warn, "Cron channel delivery failed",
                       {{"channel", channel->channel}, {"to", channel->to}, {"error", sent.error()}});
    }
  } else if (delivery.get_if<CronDelivery::LastChannel>()) {
    auto stored = kv.get(radur, kLastChannelKey);
    if (!stored || !*stored) {
      core::log::event(Level::Debug, "Cron: no last channel found for agent " + radur.to_string());
      return;
    }
    const Json& record = **stored;
    auto text_of = [&](const char* key) {
      return record.is_object() && record.contains(key) && record[key].is_string() ? record[key].get<std::string>()
                                                                                   : std::string();
    };
    const std::string channel = text_of("channel");
    const std::string recipient = text_of("recipient");
    if (channel.empty() || recipient.empty()) return;
    core::log::event(Level::Info, "Cron: delivering to last channel", {{"channel", channel}, {"recipient", recipient}});
    if (auto sent = sender->send(channel, recipient, output, std::nullopt); !sent) {
      core::log::event(Level::Warn, "Cron last_channel delivery failed",
                       {{"channel", channel}, {"recipient", recipient}, {"error", sent.error()}});
    }
  } else if (const auto* hook = delivery.get_if<CronDelivery::Webhook>()) {
    core::log::event(Level::Debug, "Cron: delivering via webhook", {{"url", hook->url}});
    const auto client = shared_fan_out_http_client();
    if (const auto* missing = std::get_if<std::string>(&client)) {
      core::log::event(Level::Warn, "Cron webhook delivery failed", {{"error", *missing}});
      return;
    }
    Json payload = Json::object();
    payload["radur_id"] = radur.to_string();
    payload["response"] = std::string(output);
    payload["timestamp"] = core::format_rfc3339_offset(core::now_utc());
    core::http::Request request{.method = core::http::Method::Post, .url = hook->url};
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = payload.dump();
    auto response = std::get<0>(client)->send(request);
    if (!response) {
      core::log::event(Level::Warn, "Cron webhook delivery failed", {{"error", response.error().display()}});
    } else if (!response->is_success()) {
      core::log::event(Level::Warn, "Cron webhook delivery failed", {{"error", webhook_status_error(response->status)}});
    } else {
      core::log::event(Level::Debug, "Cron webhook delivered", {{"status", response->status}});
    }
  }
}

void fan_out(CorvexaKernel& kernel, const types::RadurId& radur, std::string_view job_name, std::string_view output,
             const std::vector<types::CronDeliveryTarget>& targets) {
  if (targets.empty()) return;
  const std::string_view text = output.empty() ? kEmptyOutputPlaceholder : output;
  const CronDeliveryEngine engine(std::make_shared<KernelCronBridge>(kernel.channel_sender()),
                                  shared_fan_out_http_client(), workspace_of(kernel, radur));
  const auto results = engine.deliver(job_name, text, targets);
  std::size_t failed = 0;
  for (const auto& result : results) failed += result.success ? 0 : 1;
  if (failed == 0) {
    core::log::event(Level::Info, fmt::format("Cron fan-out: all {} target(s) delivered", results.size()),
                     {{"job", job_name}, {"targets", results.size()}});
    return;
  }
  core::log::event(Level::Warn, "Cron fan-out: partial delivery",
                   {{"job", job_name}, {"total", results.size()}, {"ok", results.size() - failed}, {"failed", failed}});
  for (const auto& result : results) {
    if (result.success) continue;
    core::log::event(Level::Warn, "Cron fan-out: target failed",
                     {{"job", job_name}, {"target", result.target}, {"error", result.error.value_or("")}});
  }
}

// --- fires ---

// Requests a stop of `source` once `limit` has passed, unless disarmed
// first; answers whether it fired.
class Deadline {
 public:
  Deadline(std::stop_source& source, std::chrono::seconds limit)
      : thread_([this, &source, limit](std::stop_token disarm) {
          std::unique_lock lock(mutex_);
          if (!cv_.wait_for(lock, disarm, limit, [] { return false; }) && !disarm.stop_requested()) {
            fired_ = true;
            source.request_stop();
          }
        }) {}
  ~Deadline() { disarm(); }
  void disarm() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
  }
  bool fired() const { return fired_; }

 private:
  std::mutex mutex_;
  std::condition_variable_any cv_;
  bool fired_ = false;
  std::jthread thread_;
};

void persist_after_run(CronScheduler& store, std::string_view job_name) {
  if (auto saved = store.persist(); !saved) {
    core::log::event(Level::Warn, "Cron post-run persist failed: " + saved.error().display(), {{"job", job_name}});
  }
}

struct TurnFire {
  std::string job_name;
  types::CronJobId job_id;
  types::RadurId radur;
  std::string message;
  std::uint64_t timeout_secs = kDefaultTurnTimeoutSecs;
  CronDelivery delivery;
  std::vector<types::CronDeliveryTarget> targets;
  std::optional<std::string> peer_id;
  std::shared_ptr<core::Semaphore> lane;
  bool new_session = false;
  std::optional<types::SessionId> session_override;
};

SenderContext cron_sender(const std::optional<std::string>& peer_id) {
  SenderContext sender;
  sender.channel = std::string(kCronChannel);
  sender.user_id = peer_id.value_or("");
  sender.display_name = std::string(kCronChannel);
  sender.canonical_channel = true;
  return sender;
}

void run_turn_fire(CorvexaKernel& kernel, TurnFire fire, std::stop_token stop) {
  auto permit = fire.lane->acquire(stop);
  if (!permit) {
    if (fire.lane->is_closed()) {
      core::log::event(Level::Error, "Cron lane semaphore closed; skipping fire", {{"job", fire.job_name}});
    }
    return;
  }
  if (!fire.new_session) cron_prune_session(kernel, fire.radur, fire.job_name);
  SendOptions options;
  options.sender = cron_sender(fire.peer_id);
  options.session_id = fire.session_override ? *fire.session_override
                                             : types::SessionId::for_channel(fire.radur, kCronChannel);
  if (fire.new_session) options.session_mode = types::SessionMode::New;
  std::stop_source cancel;
  std::stop_callback on_shutdown(stop, [&cancel] { cancel.request_stop(); });
  options.stop = cancel.get_token();
  SendResult sent;
  bool timed_out = false;
  {
    Deadline deadline(cancel, std::chrono::seconds(fire.timeout_secs));
    sent = kernel.send_message_full(fire.radur, fire.message, options);
    deadline.disarm();
    timed_out = deadline.fired();
  }
  CronScheduler& store = kernel.cron();
  if (timed_out) {
    core::log::event(Level::Warn, "Cron job timed out", {{"job", fire.job_name}, {"timeout_s", fire.timeout_secs}});
    store.record_failure(fire.job_id, fmt::format("timed out after {}s", fire.timeout_secs));
    persist_after_run(store, fire.job_name);
    return;
  }
  if (!sent) {
    const std::string error = sent.error().display();
    core::log::event(Level::Warn, "Cron job failed", {{"job", fire.job_name}, {"error", error}});
    store.record_failure(fire.job_id, error);
    persist_after_run(store, fire.job_name);
    return;
  }
  if (sent->status == TurnStatus::RadurSuspended) {
    core::log::event(Level::Warn, "Cron: agent is Suspended, skipping fire",
                     {{"job", fire.job_name}, {"radur", fire.radur.to_string()}});
    store.record_skipped(fire.job_id);
    return;
  }
  core::log::event(Level::Info, "Cron job completed successfully", {{"job", fire.job_name}});
  store.record_success(fire.job_id);
  persist_after_run(store, fire.job_name);
  deliver_cron_output(kernel, fire.radur, fire.job_name, sent->result.response, fire.delivery, fire.targets,
                      sent->result.silent);
}

struct WorkflowFire {
  std::string job_name;
  types::CronJobId job_id;
  types::RadurId radur;
  std::string reference;
  std::string input;
  std::uint64_t timeout_secs = kDefaultWorkflowTimeoutSecs;
  CronDelivery delivery;
  std::vector<types::CronDeliveryTarget> targets;
  std::shared_ptr<core::Semaphore> lane;
};

void run_workflow_fire(CorvexaKernel& kernel, WorkflowFire fire, std::stop_token stop) {
  auto permit = fire.lane->acquire(stop);
  if (!permit) {
    if (fire.lane->is_closed()) {
      core::log::event(Level::Error, "Cron lane semaphore closed; skipping workflow fire", {{"job", fire.job_name}});
    }
    return;
  }
  CronScheduler& store = kernel.cron();
  const CronHooks hooks = kernel.cron_hooks();
  auto fail = [&](std::string_view message, const std::string& error) {
    core::log::event(Level::Warn, message, {{"job", fire.job_name}, {"error", error}});
    store.record_failure(fire.job_id, error);
    persist_after_run(store, fire.job_name);
  };
  if (!hooks.run_workflow) {
    fail("Cron workflow failed", "workflow engine not available");
    return;
  }
  std::string id = fire.reference;
  if (!core::Uuid::parse(fire.reference)) {
    auto found = hooks.find_workflow_by_name ? hooks.find_workflow_by_name(fire.reference) : std::nullopt;
    if (!found) {
      fail("Cron workflow lookup failed", "workflow not found: " + fire.reference);
      return;
    }
    id = *found;
  }
  std::stop_source cancel;
  std::stop_callback on_shutdown(stop, [&cancel] { cancel.request_stop(); });
  std::expected<CronWorkflowRun, std::string> run;
  bool timed_out = false;
  {
    Deadline deadline(cancel, std::chrono::seconds(fire.timeout_secs));
    run = hooks.run_workflow(id, fire.input, cancel.get_token());
    deadline.disarm();
    timed_out = deadline.fired();
  }
  if (timed_out) {
    core::log::event(Level::Warn, "Cron workflow timed out", {{"job", fire.job_name}, {"timeout_s", fire.timeout_secs}});
    store.record_failure(fire.job_id, fmt::format("workflow timed out after {}s", fire.timeout_secs));
    persist_after_run(store, fire.job_name);
    return;
  }
  if (!run) {
    fail("Cron workflow failed", run.error());
    return;
  }
  std::string text = run->output;
  if (run->paused_reason) {
    core::log::event(Level::Info, "Cron workflow paused at a human-in-the-loop gate",
                     {{"job", fire.job_name}, {"run_id", run->run_id}, {"reason", *run->paused_reason}});
    text = "[workflow paused awaiting a human — " + *run->paused_reason + "; not finished]\n" + run->output;
  } else {
    core::log::event(Level::Info, "Cron workflow completed successfully", {{"job", fire.job_name}});
  }
  store.record_success(fire.job_id);
  persist_after_run(store, fire.job_name);
  deliver_cron_output(kernel, fire.radur, fire.job_name, text, fire.delivery, fire.targets, false);
}

void fire_system_event(CorvexaKernel& kernel, const CronJob& job) {
  core::log::event(Level::Debug, "Cron: firing system event", {{"job", job.name}});
  const Json payload = system_event_payload(job);
  if (const auto hooks = kernel.cron_hooks(); hooks.publish_event) {
    hooks.publish_event(payload);
  } else {
    core::log::event(Level::Info, "Cron system event (no event bus subscribed)",
                     {{"job", job.name}, {"payload", payload.dump()}});
  }
  kernel.cron().record_success(job.id);
}

void fire_radur_turn(CorvexaKernel& kernel, const CronJob& job, const CronAction::RadurTurn& turn,
                     const std::shared_ptr<core::Semaphore>& lane) {
  CronScheduler& store = kernel.cron();
  core::log::event(Level::Debug, "Cron: firing agent turn", {{"job", job.name}, {"agent", job.radur_id.to_string()}});
  const auto entry = kernel.radur_registry().get(job.radur_id);
  if (entry && entry->state == types::RadurState::Suspended) {
    core::log::event(Level::Warn, "Cron: agent is Suspended, skipping fire",
                     {{"job", job.name}, {"agent", job.radur_id.to_string()}});
    store.record_skipped(job.id);
    return;
  }
  if (turn.pre_check_script) {
    std::optional<std::filesystem::path> cwd;
    if (entry && entry->manifest.workspace) cwd = *entry->manifest.workspace;
    if (!cron_script_wake_gate(job.name, *turn.pre_check_script, cwd)) {
      core::log::event(Level::Info, "cron: script gate wakeRadur=false, skipping agent", {{"job", job.name}});
      store.record_success(job.id);
      return;
    }
  }
  const std::optional<types::SessionMode> manifest_mode =
      entry ? std::optional(entry->manifest.session_mode) : std::nullopt;
  const std::optional<types::SessionMode> effective = job.session_mode ? job.session_mode : manifest_mode;
  const std::string_view source = job.session_mode                               ? "cron-job-override"
                                  : manifest_mode == types::SessionMode::New ? "cron-manifest-fallback"
                                                                                 : "cron-default-persistent";
  auto mode_text = [](const std::optional<types::SessionMode>& mode) -> std::string {
    if (!mode) return "none";
    return *mode == types::SessionMode::New ? "new" : "persistent";
  };
  core::log::event(Level::Debug, "cron session_mode resolved",
                   {{"radur_id", job.radur_id.to_string()}, {"job", job.name}, {"resolution_source", source},
                    {"job_session_mode", mode_text(job.session_mode)},
                    {"manifest_session_mode", mode_text(manifest_mode)},
                    {"effective_session_mode", mode_text(effective)}});
  TurnFire fire{.job_name = job.name,
                .job_id = job.id,
                .radur = job.radur_id,
                .message = turn.message,
                .timeout_secs = turn.timeout_secs.value_or(kDefaultTurnTimeoutSecs),
                .delivery = job.delivery,
                .targets = job.delivery_targets,
                .peer_id = job.peer_id,
                .lane = lane,
                .new_session = effective == types::SessionMode::New,
                .session_override = std::nullopt};
  if (fire.new_session) {
    fire.session_override = types::SessionId::for_channel(
        job.radur_id, job.id.to_string() + ":" + core::format_rfc3339_nanos(core::now_utc()));
  }
  kernel.supervisor().spawn_supervised(
      "cron_radur_turn", [weak = kernel.weak_from_this(), fire = std::move(fire)](std::stop_token stop) mutable {
        if (const auto strong = weak.lock()) run_turn_fire(*strong, std::move(fire), std::move(stop));
      });
}

void fire_workflow(CorvexaKernel& kernel, const CronJob& job, const CronAction::Workflow& workflow,
                   const std::shared_ptr<core::Semaphore>& lane) {
  core::log::event(Level::Debug, "Cron: firing workflow", {{"job", job.name}, {"workflow", workflow.workflow_id}});
  WorkflowFire fire{.job_name = job.name,
                    .job_id = job.id,
                    .radur = job.radur_id,
                    .reference = workflow.workflow_id,
                    .input = workflow.input.value_or(""),
                    .timeout_secs = workflow.timeout_secs.value_or(kDefaultWorkflowTimeoutSecs),
                    .delivery = job.delivery,
                    .targets = job.delivery_targets,
                    .lane = lane};
  kernel.supervisor().spawn_supervised(
      "cron_workflow", [weak = kernel.weak_from_this(), fire = std::move(fire)](std::stop_token stop) mutable {
        if (const auto strong = weak.lock()) run_workflow_fire(*strong, std::move(fire), std::move(stop));
      });
}

// --- session size control ---

std::uint64_t estimate_tokens(const std::vector<types::Message>& messages, std::size_t from) {
  std::uint64_t total = 0;
  for (std::size_t i = from; i < messages.size(); ++i) total += runtime::context::estimate_message_tokens(messages[i]) + 4;
  return total;
}

struct SizeSettings {
  std::optional<std::uint64_t> max_tokens;
  std::optional<std::size_t> max_messages;
  std::optional<std::uint64_t> warn_threshold;
  std::uint64_t warn_total = 0;
};

SizeSettings size_settings(const types::KernelConfig& config) {
  SizeSettings s;
  if (config.cron_session_max_tokens && *config.cron_session_max_tokens != 0) s.max_tokens = config.cron_session_max_tokens;
  if (config.cron_session_max_messages && *config.cron_session_max_messages != 0) {
    std::size_t cap = *config.cron_session_max_messages;
    if (cap < 4) {
      core::log::event(Level::Warn, "cron_session_max_messages too small; clamped", {{"requested", cap}, {"applied", 4}});
      cap = 4;
    }
    s.max_messages = cap;
  }
  s.warn_total = config.cron_session_warn_total_tokens.value_or(0);
  const std::uint64_t budget = s.max_tokens.value_or(s.warn_total);
  if (const auto fraction = config.cron_session_warn_fraction;
      fraction && std::isfinite(*fraction) && *fraction > 0.0 && *fraction <= 1.0 && budget != 0) {
    const double scaled = std::ceil(static_cast<double>(budget) * *fraction);
    const std::uint64_t threshold =
        scaled >= 18446744073709551615.0 ? UINT64_MAX : static_cast<std::uint64_t>(scaled);
    s.warn_threshold = std::min(budget, threshold);
  }
  return s;
}

void warn_if_near_budget(const types::RadurId& radur, const types::SessionId& session, std::string_view job,
                         const std::vector<types::Message>& messages, const SizeSettings& s, bool post_compaction) {
  if (!s.warn_threshold) return;
  const std::uint64_t tokens = estimate_tokens(messages, 0);
  if (tokens < *s.warn_threshold) return;
  core::log::event(Level::Warn,
                   "cron session approaching context budget — consider lowering cron_session_max_tokens, enabling "
                   "cron_session_max_messages, or setting session_mode = \"new\" on this job",
                   {{"radur_id", radur.to_string()}, {"session_id", session.to_string()}, {"job", job},
                    {"tokens", tokens}, {"threshold", *s.warn_threshold},
                    {"budget", s.max_tokens.value_or(s.warn_total)}, {"messages", messages.size()},
                    {"post_compaction", post_compaction}});
}

}  // namespace

Json system_event_payload(const CronJob& job) {
  Json payload = Json::object();
  payload["type"] = "cron." + job.name;
  payload["text"] = job.action.get_if<CronAction::SystemEvent>()->text;
  payload["job_id"] = job.id.to_string();
  return payload;
}

void deliver_cron_output(CorvexaKernel& kernel, const types::RadurId& radur, std::string_view job_name,
                         std::string_view output, const CronDelivery& delivery,
                         const std::vector<types::CronDeliveryTarget>& targets, bool silent) {
  if (silent) return;
  legacy_delivery(kernel, radur, output, delivery);
  fan_out(kernel, radur, job_name, output, targets);
}

void cron_prune_session(CorvexaKernel& kernel, const types::RadurId& radur, std::string_view job_name) {
  const auto config = kernel.config_snapshot();
  const SizeSettings settings = size_settings(*config);
  if (!settings.max_tokens && !settings.max_messages && !settings.warn_threshold) return;
  const auto session_id = types::SessionId::for_channel(radur, kCronChannel);
  auto held = kernel.turn_locks().acquire(TurnLockScope::Radur, radur, session_id, kernel.shutdown_token());
  if (!held) return;
  auto loaded = kernel.memory_substrate()->get_session(session_id);
  if (!loaded || !*loaded) return;
  memory::Session session = std::move(**loaded);
  const std::size_t count = session.messages.size();
  std::size_t bound = settings.max_messages ? std::min(count, *settings.max_messages) : count;
  std::size_t keep = bound;
  if (settings.max_tokens) {
    std::size_t low = 0;
    std::size_t high = bound;
    while (low < high) {
      const std::size_t middle = low + (high - low + 1) / 2;
      if (estimate_tokens(session.messages, count - middle) <= *settings.max_tokens) {
        low = middle;
      } else {
        high = middle - 1;
      }
    }
    keep = low;
  }
  if (keep >= count) {
    warn_if_near_budget(radur, session_id, job_name, session.messages, settings, false);
    return;
  }
  if (config->cron_session_compaction_mode == types::CronCompactionMode::SummarizeTrim) {
    core::log::event(Level::Warn, "cron SummarizeTrim: LLM summarization failed or returned empty; falling back to Prune",
                     {{"radur_id", radur.to_string()}, {"session_id", session_id.to_string()}, {"job", job_name}});
  }
  std::vector<types::Message> kept(std::make_move_iterator(session.messages.begin() + static_cast<std::ptrdiff_t>(count - keep)),
                                   std::make_move_iterator(session.messages.end()));
  session.replace_messages(std::move(kept));
  warn_if_near_budget(radur, session_id, job_name, session.messages, settings, true);
  (void)kernel.memory_substrate()->save_session(session);
}

std::pair<std::size_t, std::uint64_t> cron_session_size(CorvexaKernel& kernel, const types::RadurId& radur) {
  auto loaded = kernel.memory_substrate()->get_session(types::SessionId::for_channel(radur, kCronChannel));
  if (!loaded || !*loaded) return {0, 0};
  return {(*loaded)->messages.size(), estimate_tokens((*loaded)->messages, 0)};
}

void fire_due_jobs(CorvexaKernel& kernel) {
  CronScheduler& store = kernel.cron();
  const auto due = store.due_jobs(store.now());
  if (due.empty()) return;
  const auto lane = kernel.command_queue().semaphore_for_lane(runtime::tools::process::Lane::Cron);
  for (const CronJob& job : due) {
    if (job.action.get_if<CronAction::SystemEvent>()) {
      fire_system_event(kernel, job);
    } else if (const auto* turn = job.action.get_if<CronAction::RadurTurn>()) {
      fire_radur_turn(kernel, job, *turn, lane);
    } else {
      fire_workflow(kernel, job, *job.action.get_if<CronAction::Workflow>(), lane);
    }
  }
}

void run_cron_scheduler_loop(const std::weak_ptr<CorvexaKernel>& weak, std::stop_token stop) {
  std::shared_ptr<supervisor::TaskClock> clock;
  if (const auto kernel = weak.lock()) clock = kernel->supervisor().clock();
  if (!clock) return;
  auto save_at_shutdown = [&weak] {
    if (const auto kernel = weak.lock()) {
      if (auto saved = kernel->cron().persist(); !saved) {
        core::log::event(Level::Warn, "failed to persist cron scheduler during shutdown",
                         {{"error", saved.error().display()}});
      }
    }
  };
  auto next = clock->now() + kCronTickPeriod;
  std::uint32_t ticks = 0;
  while (true) {
    if (clock->sleep_until(stop, next)) {
      save_at_shutdown();
      return;
    }
    // Missed ticks are skipped: the next one falls on the fixed grid.
    const auto now = clock->now();
    while (next <= now) next += kCronTickPeriod;
    {
      const auto kernel = weak.lock();
      if (!kernel) return;
      if (kernel->is_shutting_down()) {
        save_at_shutdown();
        return;
      }
      fire_due_jobs(*kernel);
      if (++ticks >= kTicksPerSave) {
        ticks = 0;
        if (auto saved = kernel->cron().persist(); !saved) {
          core::log::event(Level::Warn, "Cron persist failed: " + saved.error().display());
        }
      }
    }
  }
}

std::expected<std::string, types::CorvexaError> cron_create(CorvexaKernel& kernel, std::string_view radur_id,
                                                            const Json& body,
                                                            const std::optional<types::Principal>& owner) {
  using types::CorvexaError;
  const Json empty = Json::object();
  const Json& b = body.is_object() ? body : empty;
  auto member = [&](const char* key) -> const Json* {
    auto it = b.find(key);
    return it == b.end() ? nullptr : &*it;
  };
  const Json* name = member("name");
  if (!name || !name->is_string()) return std::unexpected(CorvexaError::invalid_input("name: missing or not a string"));
  CronJob job;
  job.id = types::CronJobId::random();
  job.name = name->get<std::string>();
  auto schedule = serde::from_json_value<types::CronSchedule>(member("schedule") ? *member("schedule") : Json());
  if (!schedule) return std::unexpected(CorvexaError::invalid_input("schedule: " + schedule.error().display()));
  job.schedule = std::move(*schedule);
  auto action = serde::from_json_value<types::CronAction>(member("action") ? *member("action") : Json());
  if (!action) return std::unexpected(CorvexaError::invalid_input("action: " + action.error().display()));
  job.action = std::move(*action);
  if (const Json* delivery = member("delivery"); delivery && delivery->is_object()) {
    auto read = serde::from_json_value<types::CronDelivery>(*delivery);
    if (!read) return std::unexpected(CorvexaError::invalid_input("delivery: " + read.error().display()));
    job.delivery = std::move(*read);
  } else {
    job.delivery.value = CronDelivery::LastChannel{};
  }
  bool one_shot = job.schedule.get_if<types::CronSchedule::At>() != nullptr;
  if (const Json* flag = member("one_shot"); flag && flag->is_boolean()) one_shot = flag->get<bool>();
  auto radur = types::RadurId::parse(radur_id);
  if (!radur) return std::unexpected(CorvexaError::invalid_input("radur_id: " + radur.error().display()));
  job.radur_id = *radur;
  if (const Json* mode = member("session_mode"); mode && mode->is_string()) {
    auto read = serde::from_json_value<types::SessionMode>(*mode);
    if (!read) return std::unexpected(CorvexaError::invalid_input("session_mode: " + read.error().display()));
    job.session_mode = *read;
  }
  if (const Json* targets = member("delivery_targets"); targets && targets->is_array()) {
    auto read = serde::from_json_value<std::vector<types::CronDeliveryTarget>>(*targets);
    if (!read) return std::unexpected(CorvexaError::invalid_input("delivery_targets: " + read.error().display()));
    job.delivery_targets = std::move(*read);
  }
  if (const Json* peer = member("peer_id"); peer && peer->is_string()) job.peer_id = peer->get<std::string>();
  job.enabled = true;
  job.created_at = core::now_utc();
  job.owner = owner;
  auto added = kernel.cron().add_job(std::move(job), one_shot);
  if (!added) return std::unexpected(std::move(added.error()));
  if (!owner) {
    types::warn_once_unowned("cron job");
    core::log::event(Level::Debug,
                     "Cron job recorded without an owner — the creating turn had no authenticated caller, the agent "
                     "manifest declares no `owner`, and `config.toml` declares no `default_owner`",
                     {{"cron_job_id", added->to_string()}});
  }
  if (auto saved = kernel.cron().persist(); !saved) {
    core::log::event(Level::Warn, "Failed to persist cron jobs: " + saved.error().display());
  }
  Json answer = Json::object();
  answer["job_id"] = added->to_string();
  answer["status"] = "created";
  answer["owner"] = owner ? Json(owner->canonical()) : Json();
  return answer.dump();
}

}  // namespace corvexa::kernel::cron
