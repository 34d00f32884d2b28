/*
 * Runs an agent turn from set-up to its exit event, on the calling thread or on a worker. The
 * blocking and streaming entry points both go through run_entry and differ in whether a stream
 * sender is passed. start_turn wraps the same path in a thread and hands the outcome back through
 * a future.
 */
#include "runtime/turn/radur_loop.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/log.h"
#include "runtime/turn/engine/turn_engine.h"
#include "runtime/turn/engine/turn_setup.h"

namespace corvexa::runtime::turn {
namespace {

using core::log::Level;

// The end of every turn: one exit event with the agent and its outcome.
void record_radur_loop_exit(std::string_view radur_name, const TurnResult& result) {
  const std::string_view outcome = !result ? "error" : result->provider_not_configured ? "not_configured" : "completed";
  core::log::event(Level::Debug, "Radur loop exit", {{"radur", radur_name}, {"outcome", outcome}});
}

// Set-up, then the engine. The stream ends with this call, before the exit
// event is recorded.
TurnResult run_turn(TurnInputs& inputs, const LoopOptions& options, TurnContext& context,
                    std::optional<llm::StreamSender> stream) {
  // Holds references and a pointer to this call's own `stream`, so it must not be kept beyond this
  // function.
  const engine::TurnBorrowed turn{inputs, *inputs.manifest, *inputs.session, options, context, stream ? &*stream : nullptr};
  std::variant<engine::PreparedTurn, RadurLoopResult> prepared = engine::set_up_turn(turn);
  // Set-up may already settle the turn with a result; the engine is then never built.
  if (auto* early = std::get_if<RadurLoopResult>(&prepared)) return std::move(*early);
  return engine::TurnEngine(turn, std::move(std::get<engine::PreparedTurn>(prepared))).run();
}

TurnResult run_entry(TurnInputs& inputs, const LoopOptions& options, TurnContext& context,
                     std::optional<llm::StreamSender> stream) {
  const std::string name = inputs.manifest->name;
  TurnResult result = run_turn(inputs, options, context, std::move(stream));
  record_radur_loop_exit(name, result);
  return result;
}

}  // namespace

TurnResult run_radur_loop(TurnInputs& inputs, const LoopOptions& options, TurnContext& context) {
  return run_entry(inputs, options, context, std::nullopt);
}

TurnResult run_radur_loop_streaming(TurnInputs& inputs, llm::StreamSender stream_tx, const LoopOptions& options,
                                    TurnContext& context) {
  return run_entry(inputs, options, context, std::move(stream_tx));
}

RunningTurn start_turn(TurnInputs inputs, LoopOptions options, TurnContext context, bool streaming) {
  RunningTurn turn;
  std::promise<TurnResult> promise;
  // The future has to be taken before the promise moves into the worker.
  turn.result = promise.get_future();
  std::optional<llm::StreamSender> tx;
  if (streaming) {
    auto [sender, receiver] = core::bounded_channel<llm::StreamEvent>(kTurnStreamCapacity);
    tx = std::move(sender);
    turn.events = std::move(receiver);
  }
  // The worker owns these objects, but the raw pointers inside `inputs` still refer to the
  // caller's. The lambda is mutable because the turn takes inputs and context by non-const
  // reference.
  turn.worker = std::jthread([inputs = std::move(inputs), options = std::move(options), context = std::move(context),
                              tx = std::move(tx), promise = std::move(promise)](std::stop_token stop) mutable {
    // Replaces whatever token the caller put in the context, so that RunningTurn::stop() and the
    // destruction of the thread reach this turn.
    context.stop = stop;
    promise.set_value(run_entry(inputs, options, context, std::move(tx)));
  });
  return turn;
}

}  // namespace corvexa::runtime::turn
