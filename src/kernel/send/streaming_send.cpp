// The streamed road of a message: everything that can refuse runs on the
// caller's thread; the turn itself waits for its locks and runs on a thread
// of its own, while the caller reads its events.

#include <future>
#include <mutex>

#include "core/log.h"
#include "core/uuid.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/metering/turn_metering.h"
#include "kernel/send/llm_turn.h"
#include "kernel/send/module_agents.h"

namespace corvexa::kernel {

using types::CorvexaError;
using Level = core::log::Level;

std::expected<StreamingTurn, KernelError> CorvexaKernel::send_message_streaming(const types::RadurId& addressed,
                                                                                std::string message,
                                                                                const SendOptions& options) {
  // A streamed message reaches the agent a blocking one would; a fork stays
  // with the agent whose turn it forks.
  types::RadurId radur_id = addressed;
  if (!options.fork) {
    auto routed = resolve_assistant_target(addressed, message, options.sender ? &*options.sender : nullptr);
    if (!routed) return std::unexpected(std::move(routed.error()));
    radur_id = *routed;
  }
  // A shared hold on the gate, only when it can be had at once: a send never
  // waits for a reload.
  std::shared_lock gate(turn_gate_, std::try_to_lock);
  auto plan = plan_turn(radur_id, options);
  if (!plan) return std::unexpected(std::move(plan.error()));
  if (gate.owns_lock()) gate.unlock();
  // The gates, then the turn's worst-case cost held against the global caps
  // until the turn ends (or until the turn is dropped unrun).
  if (auto gated = gate_turn(*this, plan->entry->manifest, radur_id, *plan->config, options.caller_user); !gated) {
    return std::unexpected(KernelError(std::move(gated.error())));
  }
  auto reserved = reserve_turn_cost(*this, plan->entry->manifest, *plan->config);
  if (!reserved) return std::unexpected(KernelError(std::move(reserved.error())));
  auto reservation = std::make_shared<MeteringReservation>(std::move(*reserved));
  // The agent's own hourly and per-minute token limits.
  auto token_hold = scheduler().reserve_tokens(radur_id, turn_token_estimate(plan->entry->manifest));
  if (!token_hold) return std::unexpected(KernelError(std::move(token_hold.error())));
  auto tokens = std::make_shared<TokenReservation>(std::move(*token_hold));
  if (is_python_module(plan->entry->manifest.module)) {
    return stream_module_turn(std::move(*plan), std::move(message), std::move(reservation));
  }

  // A first turn of a session nobody has stored yet makes the session known
  // to the lifecycle listeners before it runs.
  if (auto meta = memory_->session_meta(plan->session_id); meta && !*meta) {
    lifecycle_bus_.publish({sessions::SessionLifecycleEvent::Created{radur_id, plan->session_id}});
  }
  // The turn writes the sink; the session's listeners and this caller each
  // get every event, the caller losing events only when it falls behind.
  auto fanout = hub_.install_stream_fanout(plan->session_id);
  llm::StreamSender producer_tx = std::move(fanout.sink);

  const std::string turn_id = core::Uuid::new_v4().to_string();
  const auto key = RunningTurns::key_of(radur_id, plan->session_id);
  std::stop_source abort;
  runtime::turn::SessionInterrupt interrupt = options.upstream_interrupt
                                            ? runtime::turn::SessionInterrupt::child_of(*options.upstream_interrupt)
                                            : runtime::turn::SessionInterrupt();
  // A fork runs beside the registered turn and never supersedes it.
  if (options.fork) {
    // nothing to register
  } else if (auto older =
                 running_.insert(key, RunningTurn{turn_id, abort, interrupt, std::chrono::system_clock::now()})) {
    const auto run_secs =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - older->started_at);
    core::log::event(Level::Warn,
                     "Superseding an in-flight turn: a newer message arrived for the same (agent, session) so the "
                     "running turn is aborted and produces no reply. In a group channel the session spans the whole "
                     "channel across all threads, so any user's message preempts any in-flight turn there.",
                     {{"radur_id", radur_id.to_string()},
                      {"session_id", plan->session_id.to_string()},
                      {"superseded_task_id", older->turn_id},
                      {"superseded_run_secs", run_secs.count()}});
    older->interrupt.cancel();
    older->abort.request_stop();
  }

  auto promise = std::make_shared<std::promise<SendResult>>();
  StreamingTurn out{std::move(fanout.originator), promise->get_future().share(), plan->session_id, turn_id};

  // The per-turn values of the options; the rest of them (the caller's turn
  // among them) belongs to this call and does not travel to the thread.
  LlmTurnRequest seed;
  seed.turn = options;

  auto self = shared_from_this();
  auto body = std::make_shared<std::function<void()>>();
  *body = [self, plan = std::move(*plan), message = std::move(message), producer_tx = std::move(producer_tx),
                     promise, abort, interrupt, key, turn_id, radur_id, reservation, tokens, seed = std::move(seed),
                     fork = options.fork]() mutable {
    SendResult outcome = std::unexpected(KernelError(CorvexaError::shutting_down()));
    {
      std::optional<RunningTurnGuard> registered;
      if (!fork) registered.emplace(self->running_, key, turn_id);
      std::stop_source turn_stop;
      std::stop_callback on_abort(abort.get_token(), [&] { turn_stop.request_stop(); });
      std::stop_callback on_shutdown(self->shutdown_token(), [&] { turn_stop.request_stop(); });

      if (auto locks = self->turn_locks_.acquire(plan.scope, radur_id, plan.session_id, turn_stop.get_token())) {
        plan.entry = self->registry_.get(radur_id);
        if (!plan.entry) {
          outcome = std::unexpected(KernelError(CorvexaError::radur_not_found(radur_id.to_string())));
        } else {
          LlmTurnRequest request = std::move(seed);
          request.message = std::move(message);
          request.stop = turn_stop.get_token();
          request.interrupt = interrupt;
          request.stream = producer_tx;
          if (locks->radur) request.held_radurs.push_back(radur_id.to_string());
          request.held_sessions.push_back(plan.session_id.to_string());
          auto result = run_llm_turn(*self, plan, std::move(request));
          reservation->settle();
          if (result) {
            tokens->settle(result->usage);
            self->scheduler().record_tool_calls(radur_id, static_cast<std::uint32_t>(result->decision_traces.size()));
          } else {
            tokens->release();
          }
          if (result) {
            self->registry_.set_state(radur_id, types::RadurState::Running);
            if (result->provider_not_configured) self->provider_unconfigured_.store(true);
            outcome = TurnOutcome{TurnStatus::Completed, std::move(*result), plan.session_id};
          } else {
            core::log::event(Level::Warn, "Streaming agent loop failed",
                             {{"radur_id", radur_id.to_string()}, {"error", result.error().display()}});
            outcome = std::unexpected(std::move(result.error()));
          }
        }
      }
    }  // the locks are released and the running entry removed here
    // Settled: the result is ready before the caller's stream ends.
    promise->set_value(std::move(outcome));
    producer_tx.reset();
  };
  start_turn_thread([body] { (*body)(); });
  return out;
}

// A Python agent's streamed turn: no turn lock and no running-turn entry, so
// messages to one such agent run side by side and none supersedes another.
// Its one reply is streamed as the text, the content's end and the phase
// "response_complete", so a client sees the shape of an LLM turn; a failure
// streams nothing and reaches the caller through the result alone.
std::expected<StreamingTurn, KernelError> CorvexaKernel::stream_module_turn(
    TurnPlan plan, std::string message, std::shared_ptr<MeteringReservation> reservation) {
  auto fanout = hub_.install_stream_fanout(plan.entry->session_id);
  auto promise = std::make_shared<std::promise<SendResult>>();
  const std::string turn_id = core::Uuid::new_v4().to_string();
  StreamingTurn out{std::move(fanout.originator), promise->get_future().share(), plan.entry->session_id, turn_id};
  auto self = shared_from_this();
  auto body = std::make_shared<std::function<void()>>();
  *body = [self, entry = plan.entry, message = std::move(message), producer_tx = std::move(fanout.sink), promise,
           reservation]() mutable {
    const auto& radur_id = entry->id;
    auto result = execute_python_radur(*self, radur_id, entry->manifest, message);
    reservation->settle();
    SendResult outcome = std::unexpected(KernelError(CorvexaError::shutting_down()));
    if (result) {
      const auto stop = self->shutdown_token();
      (void)producer_tx.send(llm::StreamEvent::TextDelta{result->response}, stop);
      (void)producer_tx.send(llm::StreamEvent::ContentComplete{llm::StopReason::EndTurn, result->usage}, stop);
      (void)producer_tx.send(llm::StreamEvent::PhaseChange{"response_complete", std::nullopt}, stop);
      self->registry_.set_state(radur_id, types::RadurState::Running);
      outcome = TurnOutcome{TurnStatus::Completed, std::move(*result), std::nullopt};
    } else {
      self->supervisor_.record_panic();
      core::log::event(Level::Warn, "Non-LLM agent failed",
                       {{"radur_id", radur_id.to_string()}, {"error", result.error().display()}});
      outcome = std::unexpected(std::move(result.error()));
    }
    promise->set_value(std::move(outcome));
    producer_tx.reset();
  };
  start_turn_thread([body] { (*body)(); });
  return out;
}

}  // namespace corvexa::kernel
