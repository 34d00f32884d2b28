// What follows a decision on a parked tool call: the resolution through the
// kernel, the resumption of the call (run it or write its fixed result),
// the hand-over to a live agent loop, the session patch, the wake of an idle
// agent, and the expiry sweep that ends requests nobody decided.

#include <fmt/format.h>

#include <array>
#include <map>
#include <mutex>

#include "core/log.h"
#include "core/utf8.h"
#include "kernel/approval/approval_notice.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/send/turn_tools.h"
#include "runtime/tools/gate/approval_outcome.h"
#include "runtime/tools/gate/tool_gate.h"

namespace corvexa::kernel {

using core::log::Level;
using types::ApprovalDecision;
using types::ToolExecutionStatus;
using types::ToolResult;

namespace {

constexpr std::chrono::seconds kSweepPeriod{10};
constexpr std::size_t kWakeResultPreviewBytes = 300;
constexpr std::string_view kSelfHandleUnavailable = "Kernel self-handle unavailable";
constexpr std::string_view kResolutionTask = "approval_resolution";
constexpr std::string_view kSweepTask = "approval_expiry_sweep";

constexpr std::array<std::string_view, 9> kOutcomeNames = {
    "delivered_to_live_loop", "resumed",          "no_session_to_resume", "self_handle_unavailable", "foreign_session",
    "invalid_deferred",       "session_lookup_failed", "wake_failed",     "timed_out_terminal"};

// Notes of one session are written one at a time; entries stay for the life
// of the process (one per session that ever received a note).
std::shared_ptr<std::mutex> session_note_lock(const types::SessionId& session) {
  static std::mutex map_mutex;
  static std::map<types::SessionId, std::shared_ptr<std::mutex>> locks;
  std::lock_guard guard(map_mutex);
  auto& lock = locks[session];
  if (!lock) lock = std::make_shared<std::mutex>();
  return lock;
}

// The session a write after a decision goes to: the parked call's, else the
// agent's current one.
std::optional<types::SessionId> target_session(CorvexaKernel& kernel, const types::RadurId& radur,
                                               const std::optional<types::SessionId>& session) {
  if (session) return session;
  if (auto entry = kernel.radur_registry().get(radur)) return entry->session_id;
  return std::nullopt;
}

void replace_tool_result_in_session(CorvexaKernel& kernel, const types::RadurId& radur, std::string_view tool_use_id,
                                    const ToolResult& result, const std::optional<types::SessionId>& pinned) {
  const std::string radur_text = radur.to_string();
  const auto session_id = target_session(kernel, radur, pinned);
  if (!session_id) {
    core::log::event(Level::Warn,
                     "replace_tool_result_in_session: no session id on the deferred payload and agent not found in "
                     "registry",
                     {{"radur_id", radur_text}});
    return;
  }
  auto& memory = *kernel.memory_substrate();
  auto first = memory.get_session(*session_id);
  if (!first) {
    core::log::event(Level::Warn, "replace_tool_result_in_session: failed to load session",
                     {{"radur_id", radur_text}, {"error", first.error().display()}});
    return;
  }
  if (!*first) {
    core::log::event(Level::Warn, "replace_tool_result_in_session: session not found", {{"radur_id", radur_text}});
    return;
  }
  if ((*first)->radur_id != radur) {
    core::log::event(Level::Warn, "replace_tool_result_in_session: session belongs to a different agent — skipping",
                     {{"radur_id", radur_text},
                      {"session_id", session_id->to_string()},
                      {"owner", (*first)->radur_id.to_string()}});
    return;
  }
  const auto nothing_to_do = [&] {
    core::log::event(Level::Debug,
                     "replace_tool_result_in_session: terminal result already present or no writable message found",
                     {{"radur_id", radur_text}, {"tool_use_id", tool_use_id}});
  };
  if (!reconcile_tool_result(**first, tool_use_id, result)) return nothing_to_do();
  // Written over the latest state, not the copy read above: a live loop may
  // have saved the session meanwhile.
  auto latest = memory.get_session(*session_id);
  if (!latest) {
    core::log::event(Level::Warn, "replace_tool_result_in_session: failed to reload latest session",
                     {{"radur_id", radur_text}, {"error", latest.error().display()}});
    return;
  }
  if (!*latest) {
    core::log::event(Level::Warn, "replace_tool_result_in_session: session disappeared before reconcile-save",
                     {{"radur_id", radur_text}});
    return;
  }
  if (!reconcile_tool_result(**latest, tool_use_id, result)) return nothing_to_do();
  if (auto saved = memory.save_session(**latest); !saved) {
    core::log::event(Level::Warn, "replace_tool_result_in_session: failed to save session",
                     {{"radur_id", radur_text}, {"error", saved.error().display()}});
  }
}

void append_system_note_to_session(CorvexaKernel& kernel, const types::RadurId& radur, const std::string& note,
                                   const std::optional<types::SessionId>& pinned) {
  const std::string radur_text = radur.to_string();
  const auto session_id = target_session(kernel, radur, pinned);
  if (!session_id) {
    core::log::event(Level::Warn, "append_system_note_to_session: no session id and agent not found in registry",
                     {{"radur_id", radur_text}});
    return;
  }
  const auto lock = session_note_lock(*session_id);
  std::lock_guard guard(*lock);
  auto& memory = *kernel.memory_substrate();
  auto loaded = memory.get_session(*session_id);
  if (!loaded) {
    core::log::event(Level::Warn, "append_system_note_to_session: failed to load session",
                     {{"radur_id", radur_text}, {"session_id", session_id->to_string()}, {"error", loaded.error().display()}});
    return;
  }
  if (!*loaded) {
    core::log::event(Level::Warn, "append_system_note_to_session: session not found",
                     {{"radur_id", radur_text}, {"session_id", session_id->to_string()}});
    return;
  }
  memory::Session& session = **loaded;
  if (session.radur_id != radur) {
    core::log::event(Level::Warn, "append_system_note_to_session: session belongs to a different agent — skipping",
                     {{"radur_id", radur_text},
                      {"session_id", session_id->to_string()},
                      {"owner", session.radur_id.to_string()}});
    return;
  }
  for (const auto& message : session.messages) {
    if (message.content.text_content() == note) return;
  }
  session.push_message(types::Message::system(note));
  if (auto saved = memory.save_session(session); !saved) {
    core::log::event(Level::Warn, "append_system_note_to_session: failed to save session",
                     {{"radur_id", radur_text}, {"session_id", session_id->to_string()}, {"error", saved.error().display()}});
  }
}

// Runs an approved parked call as the gate would have run it at once, minus
// the gate: the agent's workspace, command policy and the turn's services.
ToolResult execute_deferred_tool(CorvexaKernel& kernel, const types::RadurId& radur,
                                 const types::DeferredToolExecution& deferred) {
  if (kernel.is_shutting_down()) return ToolResult::error(deferred.tool_use_id,
                                                          fmt::format("Failed to execute approved tool: {}", kSelfHandleUnavailable));
  const auto config = kernel.config_snapshot();
  auto handle = kernel.bound_handle(radur, deferred.session_id);
  runtime::tools::ToolDispatchContext ctx;
  ctx.allowed_tools = deferred.allowed_tools;
  ctx.caller_radur_id = deferred.radur_id;
  ctx.env_passthrough_names = deferred.allowed_env_vars;
  ctx.workspace_root = deferred.workspace_root;
  if (auto entry = kernel.radur_registry().get(radur)) ctx.named_workspaces = named_workspaces_of(entry->manifest, *config);
  ctx.sender_id = deferred.sender_id;
  ctx.channel = deferred.channel;
  ctx.chat_id = deferred.chat_id;
  ctx.sender_account_id = deferred.account_id;
  ctx.stop = kernel.shutdown_token();
  ctx.kernel = handle.get();
  ctx.exec_policy = deferred.exec_policy;
  ctx.process_manager = &kernel.process_manager();
  ctx.session_id = deferred.session_id;
  ctx.artifact_dir = kernel.data_dir() / "artifacts";
  ctx.receipts = &kernel.receipts();
  ctx.checkpoint_manager = &kernel.checkpoints();
  return runtime::tools::gate::execute_tool_raw(deferred.tool_use_id, deferred.tool_name, deferred.input, ctx);
}

// Offers the result to the running turns that may own the call; true when
// one took it.
bool notify_radur_of_resolution(CorvexaKernel& kernel, const types::RadurId& radur,
                                const types::DeferredToolExecution& deferred, const ApprovalDecision& decision,
                                const ToolResult& result) {
  const auto signal = [&] {
    return runtime::turn::RadurLoopSignal{runtime::turn::RadurLoopSignal::ApprovalResolution{
        deferred.tool_use_id, deferred.tool_name, std::string(decision.name()), result.content, result.is_error,
        result.status}};
  };
  const std::string radur_text = radur.to_string();
  std::vector<types::SessionId> sessions;
  if (deferred.session_id) {
    sessions.push_back(*deferred.session_id);
  } else {
    sessions = kernel.injection_channels().sessions_of(radur);
  }
  bool delivered = false;
  for (const auto& session : sessions) {
    switch (kernel.injection_channels().offer(radur, session, signal())) {
      case sessions::SignalDelivery::Delivered:
        core::log::event(Level::Debug, "Approval resolution injected into agent loop",
                         {{"radur_id", radur_text}, {"session_id", session.to_string()}});
        delivered = true;
        break;
      case sessions::SignalDelivery::Full:
        core::log::event(Level::Warn, "Approval resolution injection channel full — falling back to session patch",
                         {{"radur_id", radur_text}, {"session_id", session.to_string()}});
        break;
      case sessions::SignalDelivery::NoTurn:
        core::log::event(Level::Debug, "Approval resolution: agent loop is not running (injection channel closed)",
                         {{"radur_id", radur_text}, {"session_id", session.to_string()}});
        break;
    }
  }
  if (sessions.empty()) {
    core::log::event(Level::Debug, "Approval resolution: no active agent loop to notify", {{"radur_id", radur_text}});
  }
  return delivered;
}

ApprovalResumeOutcome wake_radur_after_approval(CorvexaKernel& kernel, const types::RadurId& radur,
                                                const types::DeferredToolExecution& deferred,
                                                const ApprovalDecision& decision, const ToolResult& result) {
  using Kind = ApprovalResumeOutcome::Kind;
  const std::string radur_text = radur.to_string();
  if (kernel.is_shutting_down()) {
    core::log::event(Level::Warn,
                     "wake_radur_after_approval: kernel self-handle unavailable — agent will stay idle until next "
                     "external trigger",
                     {{"radur_id", radur_text}});
    return {Kind::SelfHandleUnavailable, {}};
  }
  SendOptions options;
  const bool channel_wake = deferred.channel && deferred.sender_id;
  std::optional<types::SessionId> pin = deferred.session_id;
  if (channel_wake) {
    SenderContext sender;
    sender.channel = *deferred.channel;
    sender.user_id = deferred.sender_id;
    sender.chat_id = deferred.chat_id && !deferred.chat_id->empty() ? deferred.chat_id : deferred.sender_id;
    options.sender = std::move(sender);
  } else {
    if (!pin) {
      if (auto entry = kernel.radur_registry().get(radur)) pin = entry->session_id;
    }
    if (!pin) {
      core::log::event(Level::Debug,
                       "Approval resolved with no channel/sender and no session id — session patched but agent left idle",
                       {{"radur_id", radur_text}, {"tool_use_id", deferred.tool_use_id}});
      return {Kind::NoSessionToResume, {}};
    }
    core::log::event(Level::Info, "Waking idle dashboard/API session after approval resolution",
                     {{"radur_id", radur_text}, {"session_id", pin->to_string()}, {"tool_use_id", deferred.tool_use_id}});
  }
  if (pin) {
    auto meta = kernel.memory_substrate()->session_meta(*pin);
    if (!meta) {
      core::log::event(Level::Warn, "wake_radur_after_approval: failed to verify session owner — refusing to resume",
                       {{"radur_id", radur_text}, {"session_id", pin->to_string()}, {"error", meta.error().display()}});
      return {Kind::SessionLookupFailed, meta.error().display()};
    }
    if (*meta && (*meta)->radur_id != radur) {
      core::log::event(Level::Warn, "wake_radur_after_approval: session belongs to a different agent — refusing to resume",
                       {{"radur_id", radur_text},
                        {"session_id", pin->to_string()},
                        {"owner", (*meta)->radur_id.to_string()},
                        {"tool_use_id", deferred.tool_use_id}});
      return {Kind::ForeignSession, {}};
    }
    options.session_id = pin;
  }
  auto sent = kernel.send_message_full(radur, approval_wake_message(deferred.tool_name, decision.name(), result.content),
                                       options);
  if (!sent) return {Kind::WakeFailed, sent.error().display()};
  const auto& reply = sent->result;
  core::log::event(Level::Info, "Woke idle agent after approval resolution",
                   {{"radur_id", radur_text},
                    {"tool_use_id", deferred.tool_use_id},
                    {"channel", deferred.channel.value_or("")},
                    {"session_id", pin ? pin->to_string() : std::string()},
                    {"response_len", reply.response.size()},
                    {"silent", reply.silent}});
  // No chat adapter runs in this daemon: a reply to a channel stays in the
  // session, where the next turn of the conversation shows it.
  if (channel_wake && !reply.silent && !reply.response.empty()) {
    core::log::event(Level::Warn,
                     "No active adapter for the originating channel/account, or delivery failed — post-approval agent "
                     "reply produced but not delivered; reply is still persisted in session history so the next user "
                     "turn surfaces it",
                     {{"radur_id", radur_text},
                      {"tool_use_id", deferred.tool_use_id},
                      {"channel", deferred.channel.value_or("")},
                      {"account_id", deferred.account_id.value_or("")},
                      {"recipient", options.sender->chat_id.value_or("")}});
  }
  return {Kind::Resumed, {}};
}

}  // namespace

std::string_view ApprovalResumeOutcome::name() const { return kOutcomeNames[static_cast<std::size_t>(kind)]; }

void ApprovalResumeOutcome::log(std::string_view radur_id, std::string_view tool_use_id,
                                std::string_view decision) const {
  const bool info = kind == Kind::DeliveredToLiveLoop || kind == Kind::Resumed || kind == Kind::TimedOutTerminal;
  const bool with_detail = kind == Kind::InvalidDeferred || kind == Kind::SessionLookupFailed || kind == Kind::WakeFailed;
  const Level level = info ? Level::Info : Level::Warn;
  if (with_detail) {
    core::log::event(level, "Approval resume outcome",
                     {{"radur_id", radur_id}, {"tool_use_id", tool_use_id}, {"decision", decision}, {"outcome", name()},
                      {"detail", detail}});
  } else {
    core::log::event(level, "Approval resume outcome",
                     {{"radur_id", radur_id}, {"tool_use_id", tool_use_id}, {"decision", decision}, {"outcome", name()}});
  }
}

std::string approval_wake_message(std::string_view tool_name, std::string_view decision, std::string_view content) {
  const std::string_view preview = content.substr(0, core::utf8_floor_boundary(content, kWakeResultPreviewBytes));
  return fmt::format("[System] Tool '{}' approval resolved ({}). Result: {}", tool_name, decision, preview);
}

bool reconcile_tool_result(memory::Session& session, std::string_view tool_use_id, const ToolResult& result) {
  if (session.messages.empty()) return false;
  for (auto& message : session.messages) {
    auto* blocks = message.content.blocks();
    if (blocks == nullptr) continue;
    for (auto& block : *blocks) {
      auto* stored = block.get_if<types::ContentBlock::ToolResult>();
      if (stored == nullptr || stored->tool_use_id != tool_use_id) continue;
      if (stored->status == ToolExecutionStatus::WaitingApproval) {
        stored->content = result.content;
        stored->is_error = result.is_error;
        stored->status = result.status;
        stored->approval_request_id.reset();
        ++session.messages_generation;
        return true;
      }
      if (stored->status == result.status && stored->content == result.content) return true;
    }
  }
  types::ContentBlock::ToolResult added{std::string(tool_use_id), result.tool_name.value_or(""), result.content,
                                        result.is_error, result.status, std::nullopt};
  auto& last = session.messages.back().content;
  if (auto* blocks = last.blocks()) {
    blocks->push_back(std::move(added));
  } else {
    types::MessageContent::Blocks replaced;
    replaced.push_back(types::ContentBlock::Text{last.text() ? *last.text() : std::string(), std::nullopt});
    replaced.push_back(std::move(added));
    last = std::move(replaced);
  }
  ++session.messages_generation;
  return true;
}

std::expected<ResolvedApproval, types::CorvexaError> CorvexaKernel::resolve_tool_approval(
    const core::Uuid& id, ApprovalDecision decision, std::optional<std::string> decided_by, bool totp_verified,
    std::optional<std::string> sender) {
  // A parked call can only be resumed while the kernel runs: refuse before
  // the decision is taken, so the request stays pending for later.
  auto may_take = [this](const PendingRequest& entry) -> std::optional<std::string> {
    if (entry.deferred && is_shutting_down()) return std::string(kSelfHandleUnavailable);
    return std::nullopt;
  };
  auto resolved = approvals_->resolve(id, decision, std::move(decided_by), totp_verified, std::move(sender), may_take);
  if (!resolved) {
    const std::string& text = resolved.error();
    if (text.size() >= 8 && text.starts_with("Already ")) return std::unexpected(types::CorvexaError::conflict(text));
    if (text.find("not found") != std::string::npos) {
      return std::unexpected(types::CorvexaError::radur_not_found(id.to_string()));
    }
    if (text.find("TOTP code required") != std::string::npos) {
      return std::unexpected(types::CorvexaError::invalid_input(text));
    }
    return std::unexpected(types::CorvexaError::internal(text));
  }
  if (resolved->deferred) {
    supervisor_.spawn_supervised(kResolutionTask, [weak = weak_from_this(), deferred = *resolved->deferred,
                                                   decision = resolved->response.decision](std::stop_token) mutable {
      if (auto kernel = weak.lock()) (void)kernel->handle_approval_resolution(std::move(deferred), std::move(decision));
    });
  }
  return std::move(*resolved);
}

std::optional<ApprovalDecision> CorvexaKernel::get_approval_status(const core::Uuid& id) const {
  if (approvals_->is_pending(id)) return std::nullopt;
  constexpr std::size_t kStatusLookback = 200;
  for (const auto& record : approvals_->list_recent(kStatusLookback)) {
    if (record.request.id == id) return record.decision;
  }
  return std::nullopt;
}

ApprovalResumeOutcome CorvexaKernel::handle_approval_resolution(types::DeferredToolExecution deferred,
                                                                ApprovalDecision decision) {
  using Kind = ApprovalResumeOutcome::Kind;
  if (deferred.radur_id.empty()) {
    core::log::event(Level::Warn, fmt::format("handle_approval_resolution: empty radur_id in deferred tool '{}', "
                                              "skipping resolution",
                                              deferred.tool_name),
                     {{"tool_name", deferred.tool_name}});
    return {Kind::InvalidDeferred, "empty radur_id"};
  }
  const auto radur = types::RadurId::parse(deferred.radur_id);
  if (!radur) {
    const std::string reason = fmt::format("invalid radur_id '{}': {}", deferred.radur_id, radur.error().display());
    core::log::event(Level::Warn, "handle_approval_resolution: " + reason + ", skipping resolution");
    return {Kind::InvalidDeferred, reason};
  }
  ToolResult result;
  if (decision.is_approved()) {
    result = execute_deferred_tool(*this, *radur, deferred);
  } else {
    result = runtime::tools::gate::decided_tool_result(deferred.tool_use_id, deferred.tool_name, decision);
  }
  result.tool_use_id = deferred.tool_use_id;
  result.tool_name = deferred.tool_name;
  const bool delivered = notify_radur_of_resolution(*this, *radur, deferred, decision, result);
  replace_tool_result_in_session(*this, *radur, deferred.tool_use_id, result, deferred.session_id);
  ApprovalResumeOutcome outcome;
  if (decision.is_timed_out()) {
    append_system_note_to_session(*this, *radur,
                                  fmt::format("approval timed out: tool '{}' was not approved in time", deferred.tool_name),
                                  deferred.session_id);
    outcome = {Kind::TimedOutTerminal, {}};
  } else if (delivered) {
    outcome = {Kind::DeliveredToLiveLoop, {}};
  } else {
    outcome = wake_radur_after_approval(*this, *radur, deferred, decision, result);
    if (outcome.kind == Kind::SessionLookupFailed || outcome.kind == Kind::WakeFailed) {
      append_system_note_to_session(
          *this, *radur,
          fmt::format("approval resolved ({}) but the agent turn could not be resumed: {}", decision.name(), outcome.detail),
          deferred.session_id);
    }
  }
  outcome.log(deferred.radur_id, deferred.tool_use_id, decision.name());
  return outcome;
}

void CorvexaKernel::spawn_approval_sweep_task() {
  if (approval_sweep_running_.exchange(true)) {
    core::log::event(Level::Debug, "Approval expiry sweep task already running");
    return;
  }
  supervisor_.spawn_supervised(kSweepTask, [weak = weak_from_this()](std::stop_token stop) {
    do {
      const auto kernel = weak.lock();
      if (!kernel || kernel->is_shutting_down()) break;
      kernel->approval_sweep_pass();
    } while (!supervisor::sleep_or_stop(stop, kSweepPeriod));
    if (const auto kernel = weak.lock()) kernel->approval_sweep_running_.store(false);
    core::log::event(Level::Debug, "Approval expiry sweep task stopped");
  });
}

void CorvexaKernel::approval_sweep_pass() {
  ExpiryOutcome outcome = approvals_->expire_pending_requests();
  for (const auto& request : outcome.escalated) {
    core::log::event(Level::Info, "Approval request escalated",
                     {{"request_id", request.id.to_string()}, {"escalation", request.escalation_count}});
    send_approval_notice(*this, request, request.escalation_count);
  }
  for (auto& ended : outcome.ended) {
    (void)handle_approval_resolution(std::move(ended.deferred), std::move(ended.decision));
  }
}

}  // namespace corvexa::kernel
