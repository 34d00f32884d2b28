// The blocking road of a message: plan the turn, refuse a re-entrant send,
// take the turn locks, skip a suspended agent, run the LLM turn.

#include <algorithm>
#include <fmt/format.h>

#include "core/log.h"
#include "core/uuid.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/drivers/acting_user_driver.h"
#include "kernel/metering/turn_metering.h"
#include "kernel/send/llm_turn.h"
#include "kernel/send/module_agents.h"
#include "kernel/send/turn_metadata.h"
#include "kernel/send/turn_notices.h"
#include "kernel/vault/user_provider_keys.h"

namespace corvexa::kernel {

using types::CorvexaError;
using Level = core::log::Level;

std::expected<CorvexaKernel::TurnPlan, KernelError> CorvexaKernel::plan_turn(const types::RadurId& radur_id,
                                                                             const SendOptions& options) {
  if (is_shutting_down()) return std::unexpected(KernelError(CorvexaError::shutting_down()));
  TurnPlan plan;
  plan.entry = registry_.get(radur_id);
  if (!plan.entry) return std::unexpected(KernelError(CorvexaError::radur_not_found(radur_id.to_string())));
  plan.config = config_snapshot();
  // WebAssembly agents need a runtime this build does not carry: refuse
  // rather than run them as chat agents. A Python agent has no session and
  // no driver; its turns wait for the agent's lock.
  const auto& module = plan.entry->manifest.module;
  if (is_wasm_module(module)) {
    return std::unexpected(KernelError(CorvexaError::unavailable("agent module " + module)));
  }
  if (is_python_module(module)) {
    plan.session_id = plan.entry->session_id;
    plan.scope = TurnLockScope::Radur;
    return plan;
  }

  // The session: the caller's, else the one of the sender's channel and
  // chat, else a fresh one when this call or the manifest asks for a new
  // session, else the agent's own.
  const auto mode = options.session_mode.value_or(plan.entry->manifest.session_mode);
  if (options.session_id) {
    plan.session_id = *options.session_id;
  } else if (auto channel = channel_session_id(radur_id, options.sender)) {
    plan.session_id = *channel;
  } else if (mode == types::SessionMode::New) {
    plan.session_id = types::SessionId::random();
  } else {
    plan.session_id = plan.entry->session_id;
  }
  // A channel conversation's session is the agent's too: its turns wait for
  // the agent's lock like every turn the caller did not aim at a session.
  plan.scope = turn_lock_scope(plan.entry->session_id, options.session_id);

  if (options.session_id) {
    auto meta = memory_->session_meta(*options.session_id);
    if (!meta) return std::unexpected(KernelError(std::move(meta.error())));
    if (*meta && (*meta)->radur_id != radur_id) {
      return std::unexpected(KernelError(
          CorvexaError::invalid_input("session " + options.session_id->to_string() + " belongs to a different agent")));
    }
  }

  {
    std::lock_guard guard(config_mutex_);
    plan.driver = driver_override_;
  }
  if (plan.driver) {
    plan.driver_overridden = true;
    return plan;
  }
  // A user the turn acts for drives it with the provider keys they stored.
  auto driver = resolve_driver_for_user(*plan.config, plan.entry->manifest, driver_wiring(),
                                        turn_acting_user(options.fork, options.caller_user, plan.entry->manifest,
                                                         *plan.config),
                                        user_provider_key_lookup(vault()));
  if (!driver) return std::unexpected(KernelError(std::move(driver.error())));
  plan.driver = std::move(*driver);
  return plan;
}

SendResult CorvexaKernel::send_message(const types::RadurId& radur_id, std::string message) {
  return send_message_full(radur_id, std::move(message), SendOptions{});
}

SendResult CorvexaKernel::send_message_as(const types::RadurId& target, std::string message,
                                          const types::RadurId& caller, const runtime::turn::TurnContext* caller_turn) {
  SendOptions options;
  options.caller = caller_turn;
  options.upstream_interrupt = running_.any_interrupt_for(caller.to_string());
  options.from_radur = true;
  return send_message_full(target, std::move(message), options);
}

SendResult CorvexaKernel::send_message_as_with_key(const types::RadurId& target, std::string message,
                                                   const types::RadurId& caller, std::string_view conversation_key,
                                                   const runtime::turn::TurnContext* caller_turn) {
  SendOptions options;
  options.caller = caller_turn;
  options.upstream_interrupt = running_.any_interrupt_for(caller.to_string());
  options.from_radur = true;
  options.session_id = types::SessionId::for_channel(target, "radur_send:" + std::string(conversation_key));
  return send_message_full(target, std::move(message), options);
}

SendResult CorvexaKernel::send_message_full(const types::RadurId& addressed, std::string message,
                                            const SendOptions& options) {
  // A turn never starts while a configuration reload is being applied.
  { std::shared_lock gate(turn_gate_); }
  // The agent that really answers: from here on the turn is its.
  auto routed = resolve_assistant_target(addressed, message, options.sender ? &*options.sender : nullptr);
  if (!routed) return std::unexpected(std::move(routed.error()));
  const types::RadurId& radur_id = *routed;

  // Refuse a send whose lock this call chain holds, before anything waits.
  static const std::vector<std::string> kNone;
  const auto& held_radurs = options.caller ? options.caller->held_radur_locks : kNone;
  const auto& held_sessions = options.caller ? options.caller->held_session_locks : kNone;
  {
    const auto current = registry_.get(radur_id);
    const auto scope =
        turn_lock_scope(current ? std::optional(current->session_id) : std::nullopt, options.session_id);
    if (auto refusal = reentrancy_refusal(scope, radur_id, options.session_id, held_radurs, held_sessions)) {
      return std::unexpected(KernelError(CorvexaError::invalid_input(std::move(*refusal))));
    }
  }

  auto plan = plan_turn(radur_id, options);
  if (!plan) return std::unexpected(std::move(plan.error()));
  // The session a turn resolved to may be held by this chain through the
  // agent road; waiting on it would never end.
  if (std::find(held_sessions.begin(), held_sessions.end(), plan->session_id.to_string()) != held_sessions.end()) {
    auto refusal = reentrancy_refusal(TurnLockScope::Session, radur_id, plan->session_id, held_radurs, held_sessions);
    return std::unexpected(KernelError(CorvexaError::invalid_input(std::move(*refusal))));
  }

  // The turn ends when the caller or the kernel's shutdown asks.
  std::stop_source turn_stop;
  std::stop_callback on_caller(options.stop, [&] { turn_stop.request_stop(); });
  std::stop_callback on_shutdown(shutdown_token(), [&] { turn_stop.request_stop(); });

  auto locks = turn_locks_.acquire(plan->scope, radur_id, plan->session_id, turn_stop.get_token());
  if (!locks) return std::unexpected(KernelError(CorvexaError::shutting_down()));

  // The agent may have gone, or changed, while the message waited.
  plan->entry = registry_.get(radur_id);
  if (!plan->entry) return std::unexpected(KernelError(CorvexaError::radur_not_found(radur_id.to_string())));
  // The turn's worst-case cost is held against the global caps until it
  // ends; every exit below gives it back.
  auto reservation = reserve_turn_cost(*this, plan->entry->manifest, *plan->config);
  if (!reservation) return std::unexpected(KernelError(std::move(reservation.error())));
  // The agent's own hourly and per-minute token limits.
  auto tokens = scheduler().reserve_tokens(radur_id, turn_token_estimate(plan->entry->manifest));
  if (!tokens) return std::unexpected(KernelError(std::move(tokens.error())));
  if (plan->entry->state == types::RadurState::Suspended) {
    core::log::event(Level::Debug, "Skipping message to suspended agent", {{"radur_id", radur_id.to_string()}});
    return TurnOutcome{TurnStatus::RadurSuspended, {}, std::nullopt};
  }
  if (auto gated = gate_turn(*this, plan->entry->manifest, radur_id, *plan->config, options.caller_user); !gated) {
    return std::unexpected(KernelError(std::move(gated.error())));
  }

  const std::string radur_text = radur_id.to_string();
  const bool python = is_python_module(plan->entry->manifest.module);
  // A Python agent's turn has no session of its own.
  const std::optional<types::SessionId> session =
      python ? std::nullopt : std::optional<types::SessionId>(plan->session_id);
  std::expected<runtime::turn::RadurLoopResult, KernelError> result =
      std::unexpected(KernelError(CorvexaError::shutting_down()));
  if (python) {
    result = execute_python_radur(*this, radur_id, plan->entry->manifest, message);
  } else {
    LlmTurnRequest request;
    request.message = std::move(message);
    request.stop = turn_stop.get_token();
    request.interrupt = options.upstream_interrupt
                            ? runtime::turn::SessionInterrupt::child_of(*options.upstream_interrupt)
                            : runtime::turn::SessionInterrupt();
    request.held_radurs = held_radurs;
    request.held_sessions = held_sessions;
    if (locks->radur) request.held_radurs.push_back(radur_text);
    request.held_sessions.push_back(plan->session_id.to_string());
    request.call_depth = options.caller ? options.caller->call_depth + 1 : 0;
    request.turn = options;
    // The "ok" entry goes into the turn's own commit.
    request.audit_reply = true;

    // Registered for stop requests; the entry is removed only by this turn.
    const std::string turn_id = core::Uuid::new_v4().to_string();
    const auto key = RunningTurns::key_of(radur_id, plan->session_id);
    running_.insert(key, RunningTurn{turn_id, turn_stop, request.interrupt, std::chrono::system_clock::now()});
    RunningTurnGuard registered(running_, key, turn_id);
    result = run_llm_turn(*this, *plan, std::move(request));
  }
  reservation->settle();
  if (result) {
    tokens->settle(result->usage);
    scheduler().record_tool_calls(radur_id, static_cast<std::uint32_t>(result->decision_traces.size()));
  } else {
    tokens->release();
  }
  // The agent's name as the registry holds it now; its id once it is gone.
  const auto current_name = [&] {
    const auto current = registry_.get(radur_id);
    return current ? current->name : radur_text;
  };
  if (!result) {
    audit_->record(radur_text, memory::AuditAction::RadurMessage, "radur loop failed",
                   "error: " + result.error().display());
    supervisor_.record_panic();
    core::log::event(Level::Warn, "Radur loop failed — recorded in supervisor",
                     {{"radur_id", radur_text},
                      {"session_id", session ? session->to_string() : std::string("<none>")},
                      {"error", result.error().display()}});
    push_turn_notice(*this, radur_id, failed_turn_notice(current_name(), result.error()), session);
    return std::unexpected(std::move(result.error()));
  }
  registry_.set_state(radur_id, types::RadurState::Running);
  if (result->provider_not_configured) {
    // Written once, by the turn that first found no provider.
    if (!provider_unconfigured_.exchange(true)) {
      audit_->record(radur_text, memory::AuditAction::RadurMessage, "radur loop skipped",
                     "failed: no LLM provider configured — configure via dashboard settings");
    }
    return TurnOutcome{TurnStatus::Completed, std::move(*result), session};
  }
  // An LLM turn's "ok" entry went into its own commit (audit_reply).
  if (python) {
    audit_->record(radur_text, memory::AuditAction::RadurMessage,
                   fmt::format("tokens_in={}, tokens_out={}", result->usage.input_tokens, result->usage.output_tokens),
                   "ok");
  }
  if (const auto current = registry_.get(radur_id)) {
    for (const auto& notice : finished_turn_notices(current->name, runs_own_tasks(*current), *result)) {
      push_turn_notice(*this, radur_id, notice, session);
    }
  } else if (result->max_iterations_reached) {
    for (const auto& notice : finished_turn_notices(radur_text, false, *result)) {
      push_turn_notice(*this, radur_id, notice, session);
    }
  }
  return TurnOutcome{TurnStatus::Completed, std::move(*result), session};
}

}  // namespace corvexa::kernel
