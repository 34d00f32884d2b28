/*
 * Drives one turn as a loop: shrink the context, build a request, call the model, then decide from
 * the reply whether to go round again or leave. An optional TurnResult carries that decision,
 * where none means carry on and a value ends the turn. Blocking and streaming turns share this
 * path and differ mainly in how the model is called and what the consumer is told. The working
 * list feeds the requests while the session is what gets saved, so several steps have to change
 * both. The tally, the convergence counters and the budget carry over from one iteration to the
 * next.
 */
#include "runtime/turn/engine/turn_engine.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "runtime/context/token_estimate.h"
#include "runtime/handle/step_hook.h"
#include "runtime/turn/manifest_metadata.h"
#include "runtime/context/turn_compaction.h"
#include "runtime/context/history_fold.h"
#include "runtime/tools/text_calls/text_tool_calls.h"
#include "runtime/tools/text_calls/text_tool_recovery.h"
#include "runtime/turn/llm_messages.h"
#include "runtime/turn/turn_routines.h"

namespace corvexa::runtime::turn::engine {

using core::log::Level;
using types::CorvexaError;
using types::Message;

// Each pass makes one model call, with its retries. Leaving the loop by its condition means the
// iteration cap was used up, and a cap of zero goes straight to the forced stop without a call.
TurnResult TurnEngine::run() {
  // The counter is the shared call_.iteration, not a local, because the exits and log lines read
  // it. It is zero-based, and equals max_iterations once the loop has run out.
  for (call_.iteration = 0; call_.iteration < setup_.max_iterations; ++call_.iteration) {
    turn_.ctx.iteration = call_.iteration;
    core::log::event(Level::Debug, turn_.streaming() ? "Streaming agent loop iteration" : "Radur loop iteration",
                     {{"iteration", call_.iteration}});
    if (cancelled()) return cancelled_exit();
    if (auto* steps = handle::step_hook_of(turn_.in.kernel.get())) {
      steps->fire_radur_step(setup_.radur_id_text, static_cast<std::uint32_t>(call_.iteration));
    }
    // Folding comes before fitting, so the window check sees the list already shortened and has
    // less reason to trim or compact it.
    fold_stale_tool_results();
    if (auto failed = fit_context()) return std::move(*failed);
    // The request must be built before begin_call: build_request asks the counters about the next
    // call, while after_call asks about the same call as this one.
    llm::CompletionRequest request = build_request();
    convergence_.begin_call();
    if (turn_.in.kernel) turn_.in.kernel->touch_heartbeat(setup_.radur_id_text);
    call_.started_at = core::now_utc();
    auto outcome = call_model(std::move(request));
    if (!outcome) {
      // A stop during the call can surface as a model error. Checking the token first turns it
      // into the silent cancelled result instead of a failure note in the session.
      if (turn_.ctx.stop.stop_requested()) return cancelled_exit();
      return model_failure(std::move(outcome.error()));
    }
    if (auto done = after_call(std::move(*outcome))) return std::move(*done);
  }
  return forced_stop_exit();
}

// Two separate signals end a turn early: the stop token and the session's optional interrupt
// handle. Only the interrupt is logged here.
bool TurnEngine::cancelled() const {
  if (turn_.ctx.stop.stop_requested()) return true;
  if (turn_.opts.interrupt && turn_.opts.interrupt->is_cancelled()) {
    core::log::event(Level::Debug,
                     turn_.streaming() ? "Streaming agent loop interrupted by session cancel signal"
                                       : "Radur loop interrupted by session cancel signal",
                     {{"iteration", call_.iteration}});
    return true;
  }
  return false;
}

// Does nothing for a blocking turn. A failed send is only logged, so the turn still finishes and
// saves its session after the consumer has gone.
void TurnEngine::send(llm::StreamEvent event, std::string_view gone_warning) {
  if (!turn_.stream) return;
  if (!turn_.stream->send(std::move(event), turn_.ctx.stop)) {
    core::log::event(Level::Warn, gone_warning, {{"radur", turn_.manifest.name}});
  }
}

void TurnEngine::signal_complete() {
  if (turn_.stream) signal_response_complete(*turn_.stream, turn_.ctx.stop);
}

void TurnEngine::fire_loop_end(Json payload) {
  fire_hook_best_effort(
      turn_.in.hooks, {turn_.manifest.name, setup_.radur_id_text, types::HookEvent::RadurLoopEnd, std::move(payload)});
}

// The iteration index is zero-based, so a turn that ends during its first pass (index 0) reports 1
// iteration.
RadurLoopResult TurnEngine::base_result(std::string reply) const {
  RadurLoopResult result;
  result.response = std::move(reply);
  result.usage = tally_.usage;
  result.iterations = call_.iteration + 1;
  result.user_message_index = working_.user_message_index;
  return result;
}

RadurLoopResult TurnEngine::full_result(std::string reply) const {
  RadurLoopResult result = base_result(std::move(reply));
  result.memories_used = setup_.recalled.memory_texts;
  result.experiment = setup_.experiment.context;
  result.owner_notice = tally_.owner_notice;
  result.last_provider = tally_.last_provider;
  result.last_model = tally_.last_model;
  return result;
}

RadurLoopResult TurnEngine::empty_result() const {
  RadurLoopResult result;
  result.silent = true;
  result.user_message_index = working_.user_message_index;
  return result;
}

// Works in two steps: the context helper folds the working list and returns the replacement texts
// keyed by tool use id, then those texts are written into the session's matching results.
void TurnEngine::fold_stale_tool_results() {
  const std::uint32_t after = turn_.ctx.tool_results.history_fold_after_turns;
  // Zero turns folding off. Otherwise the list must hold more than two messages per turn of the
  // threshold: with 10, folding starts at 21 messages.
  if (after == 0 || working_.messages.size() <= 2 * static_cast<std::size_t>(after)) return;
  const auto policy = turn_.in.kernel ? turn_.in.kernel->reasoning_echo_policy_for(turn_.manifest.model.model)
                                      : types::ReasoningEchoPolicy{};
  auto folded = context::fold_stale_tool_results(working_.messages, setup_.request_model, turn_.in.driver, after,
                                                 turn_.ctx.tool_results.fold_min_batch_size, policy);
  // With no replacements the working list is left as it was, and the folded copy is thrown away.
  if (folded.replacements.empty()) return;
  working_.messages = std::move(folded.messages);
  // The session is matched by tool use id, not by position, because the two lists need not line
  // up. Content without blocks cannot hold a tool result and is skipped.
  for (auto& message : turn_.session.messages) {
    auto* blocks = message.content.blocks();
    if (blocks == nullptr) continue;
    for (auto& block : *blocks) {
      auto* result = block.get_if<types::ContentBlock::ToolResult>();
      if (result == nullptr) continue;
      if (const auto it = folded.replacements.find(result->tool_use_id); it != folded.replacements.end()) {
        result->content = it->second;
      }
    }
  }
}

// Picks one of two ways to fit: without a context engine the messages are fitted directly, with an
// engine and memory the engine's step does it. An engine without memory leaves the stage at none.
// Only an error ends the turn; even the final stage just warns, and the model call still goes
// ahead.
std::optional<TurnResult> TurnEngine::fit_context() {
  std::expected<context::RecoveryStage, types::CorvexaError> stage = context::kRecoveryNone;
  if (!turn_.in.context_engine) {
    // Compression needs a driver to call, so without one the fit gets a null pointer. The optional
    // is a named local because the call below takes its address.
    const std::optional<context::ContextCompression> compression =
        turn_.in.driver ? std::optional<context::ContextCompression>(
                              context::ContextCompression{setup_.compressor, *turn_.in.driver, setup_.request_model})
                        : std::nullopt;
    stage = context::fit_context_without_engine(working_.messages, setup_.system_prompt, *tools_.get(), setup_.context_window,
                                       compression ? &*compression : nullptr);
  } else if (turn_.in.memory) {
    const auto policy = turn_.in.kernel ? turn_.in.kernel->reasoning_echo_policy_for(turn_.manifest.model.model)
                                        : types::ReasoningEchoPolicy{};
    // last_context_tokens was set by after_call from the previous reply, so the step judges the
    // size by the last request actually answered.
    context::ContextStep step{{turn_.in.context_engine, turn_.in.driver, setup_.request_model, setup_.context_window,
                      setup_.compaction_config, policy},
                     working_.last_context_tokens,
                     call_.iteration,
                     turn_.streaming()};
    stage =
        context::keep_context_in_window(step, turn_.session, working_.messages, working_.user_message_index, working_.injections,
                               *turn_.in.memory, working_.overflow_compacted, setup_.system_prompt, *tools_.get());
  }
  if (!stage) return TurnResult(std::unexpected(std::move(stage.error())));
  if (*stage == context::kRecoveryNone) return std::nullopt;
  const bool final_stage = *stage == context::kRecoveryFinalError;
  // A blocking turn has no consumer to notify, so it logs the unrecoverable case and lets an
  // ordinary trim pass without a message.
  if (!turn_.streaming()) {
    if (final_stage) core::log::event(Level::Warn, "Context overflow unrecoverable — suggest /reset or /compact");
    return std::nullopt;
  }
  send(llm::StreamEvent::PhaseChange{"context_warning",
                                     std::string(final_stage ? "Context overflow unrecoverable. Use /reset or /compact."
                                                             : "Older messages trimmed to stay within context "
                                                               "limits. Use /compact for smarter summarization.")},
       final_stage ? "Stream consumer disconnected while sending context overflow warning"
                   : "Stream consumer disconnected while sending context trim warning");
  return std::nullopt;
}

// Assembles the request from the working list and the set-up values without changing either. It
// runs afresh on each iteration, so folds, nudges and tools loaded since the last call are picked
// up.
llm::CompletionRequest TurnEngine::build_request() const {
  llm::CompletionRequest r;
  r.model = setup_.request_model;
  // The copy matters: redaction for a model without vision support then changes this request alone
  // and leaves the images in the working list.
  std::vector<Message> messages = working_.messages;
  if (turn_.in.kernel && turn_.in.kernel->vision_support_for(setup_.request_model) == catalog::VisionSupport::Unsupported) {
    messages = redact_images_for_text_only(std::move(messages), setup_.request_model);
  }
  r.messages = std::move(messages);
  // A stripped call gets no tool list at all, which pushes the model to answer in prose.
  if (!convergence_.next_call_stripped()) r.tools = tools_.get();
  const types::ModelConfig& m = turn_.manifest.model;
  r.sampling = m.sampling.settled(kDefaultMaxTokens, kDefaultTemperature);
  r.thinking = turn_.manifest.thinking;
  r.response_format = turn_.manifest.response_format;
  // extra_params is left unset when the manifest has none, rather than being sent as an empty
  // object.
  if (!m.extra_params.empty()) {
    Json extra = Json::object();
    for (const auto& [key, value] : m.extra_params) extra[key] = value;
    r.extra_params = std::move(extra);
  }
  r.system = setup_.system_prompt;
  r.image_roots = turn_.in.image_roots;
  r.timeout_secs = setup_.timeout_secs;
  r.radur_id = setup_.radur_id_text;
  r.session_id = setup_.session_id_text;
  r.step_id = std::to_string(call_.iteration);
  r.sender_user_id = setup_.sender.user_id;
  r.sender_channel = setup_.sender.channel;
  r.sender_chat_id = setup_.sender.chat_id;
  r.sender_account_id = setup_.sender.account_id;
  apply_prompt_cache(r, turn_.in.prompt_cache, turn_.manifest, turn_.streaming());
  if (turn_.in.kernel) r.reasoning_echo_policy = turn_.in.kernel->reasoning_echo_policy_for(setup_.request_model);
  return r;
}

// The circuit key comes from provider, base URL and key variable name, so agents that share all
// three share a key, whatever model they use.
model_call::ModelCallTarget TurnEngine::target() const {
  return {model_call::circuit_key(turn_.manifest.model.provider, turn_.manifest.model.base_url, turn_.manifest.model.api_key_env),
          turn_.in.cooldown, turn_.ctx.stop, turn_.in.backoff_unit};
}

// Only the streaming path can yield withheld text. The blocking path sets it to none, so later
// checks of call_.withheld_text do nothing there.
std::expected<CallOutcome, CorvexaError> TurnEngine::call_model(llm::CompletionRequest request) {
  if (turn_.stream) {
    auto streamed = model_call::stream_with_retry(*turn_.in.driver, std::move(request), *turn_.stream, target());
    if (!streamed) return std::unexpected(std::move(streamed.error()));
    return CallOutcome{std::move(streamed->response), std::move(streamed->withheld_text)};
  }
  auto called = model_call::call_with_retry(*turn_.in.driver, std::move(request), target());
  if (!called) return std::unexpected(std::move(called.error()));
  return CallOutcome{std::move(called->response), std::nullopt};
}

// A blocking turn hands the error back and leaves the session alone. A streaming turn first adds a
// note to the session and saves it; a failed save does not replace the model error, which is
// returned either way.
TurnResult TurnEngine::model_failure(CorvexaError error) {
  if (!turn_.streaming()) return std::unexpected(std::move(error));
  // The text is taken before the error is moved out below. Time-outs are recognised by the words
  // "timed out", so this branch depends on how the error is displayed.
  const std::string text = error.display();
  if (text.find("timed out") != std::string::npos) {
    std::string last = "unknown";
    // Takes what lies between "last: " (6 characters) and the next closing bracket: "timed out
    // (last: tool_use)" gives "tool_use". Without a bracket it takes the rest of the text, and
    // without the marker the note says "unknown".
    if (const auto at = text.find("last: "); at != std::string::npos) {
      const auto from = at + 6;
      last = text.substr(from, text.find(')', from) - from);
    }
    turn_.session.push_message(Message::assistant(fmt::format(
        "[System: your previous task timed out while doing: {}. The user's request could not be completed. Any "
        "partial output was already sent to the user.]",
        last)));
    repair_session_before_save(turn_.session, setup_.radur_id_text, "streaming_timeout");
    (void)turn_.save("Failed to persist timeout note to session: ");
  } else {
    core::log::event(Level::Warn,
                     "Provider failed on the streaming path — the session gets an opaque note, and this line is the "
                     "only place the raw provider error appears",
                     {{"event", "provider_failure_note"}, {"radur", turn_.manifest.name}, {"error", text}});
    turn_.session.push_message(Message::assistant(kProviderFailureNote));
    repair_session_before_save(turn_.session, setup_.radur_id_text, "streaming_provider_error");
    (void)turn_.save("Failed to persist provider-error note to session: ");
  }
  return std::unexpected(std::move(error));
}

TurnResult TurnEngine::cancelled_exit() {
  (void)turn_.save("Failed to save session on cancel: ");
  return empty_result();
}

// The order here is significant: usage is counted before the budget check, the reply is repaired
// (synthesised text, promoted tool calls) before its stop reason is read, and the switch then
// picks the handler.
std::optional<TurnResult> TurnEngine::after_call(CallOutcome outcome) {
  llm::CompletionResponse& response = outcome.response;
  call_.withheld_text = std::move(outcome.withheld_text);
  accumulate_token_usage(tally_.usage, response.usage);
  // A provider that reports zero input tokens would make the context look empty to the next
  // fit_context, so the size is estimated from the working list instead.
  working_.last_context_tokens = response.usage.input_tokens != 0
                                     ? response.usage.input_tokens
                                     : context::estimate_token_count(working_.messages, setup_.system_prompt, *tools_.get());
  const std::string text = response.text();
  // Passing the budget normally ends the turn at once and the reply's tool calls are not run. The
  // exception is a tools-stripped call that produced text: that answer is already paid for, so it
  // goes through the usual handling.
  if (budget_.exceeded_by(tally_.usage) && !(convergence_.this_call_stripped() && !core::is_blank(text))) {
    return forced_stop_exit();
  }
  StepEmit::emit_span(turn_.opts.step_emit.get(), setup_.session_id_text, turn_.manifest.model.model, call_.started_at,
                      response.usage.input_tokens, response.usage.output_tokens);
  // From the second iteration on, the same call also gets a "thinking" span, without token counts
  // so that its usage is not reported twice.
  if (call_.iteration > 0) {
    StepEmit::emit_span(turn_.opts.step_emit.get(), setup_.session_id_text, "thinking", call_.started_at, std::nullopt,
                        std::nullopt);
  }
  // A reply that names no provider keeps the last known one for the result.
  if (response.provider) tally_.last_provider = response.provider;
  // Runs only after a successful call, so a call that failed never costs the model its one look at
  // the images.
  strip_images();
  synthesize_reasoning_only_answer(response);
  promote_text_tool_calls(response);
  // The text is read again because synthesis may have filled it since the budget check. A forced
  // answer that is still blank ends the turn here, whatever its stop reason.
  if (convergence_.take_forced_answer() && core::is_blank(response.text())) return convergence_hard_stop();
  switch (response.stop_reason) {
    case llm::StopReason::ToolUse:
      // A tool-use stop without any calls has nothing to run, so it falls through and is treated
      // as an ordinary end of turn.
      if (!response.tool_calls.empty()) return tool_batch(response);
      break;
    case llm::StopReason::MaxTokens:
      return max_tokens(response);
    case llm::StopReason::Refusal:
      return content_filtered(response);
    case llm::StopReason::EndTurn:
    case llm::StopReason::StopSequence:
      break;
  }
  return end_turn(response);
}

// Applies only when the harness allows it and the reply has neither text nor tool calls, so a real
// answer is never mixed with reasoning.
void TurnEngine::synthesize_reasoning_only_answer(llm::CompletionResponse& response) const {
  if (!setup_.harness.synthesize_thinking_only || !response.tool_calls.empty() || !core::is_blank(response.text())) {
    return;
  }
  if (auto synthesized = synthesize_thinking_text(response)) {
    response.content.push_back(types::ContentBlock::Text{std::move(*synthesized), std::nullopt});
    // The flag stops promote_text_tool_calls from reading tool calls out of what was only the
    // model's reasoning.
    response.text_synthesized_from_thinking = true;
  }
}

// Rewrites the reply in place so that after_call's switch sends it to tool_batch like a native
// tool call. Replies to stripped calls are left alone, since no tools were offered, as are replies
// that already hold calls.
void TurnEngine::promote_text_tool_calls(llm::CompletionResponse& response) {
  // Reset for each reply before the early returns, so a recovery in one iteration does not mark
  // the next.
  call_.text_recovered = false;
  if (convergence_.this_call_stripped() || response.text_synthesized_from_thinking || !response.tool_calls.empty()) {
    return;
  }
  // Only a normally finished reply is searched: one cut off at the token limit could hold half a
  // call, and a refusal is not a request to run anything.
  if (response.stop_reason != llm::StopReason::EndTurn && response.stop_reason != llm::StopReason::StopSequence) {
    return;
  }
  std::vector<types::ToolCall> calls = tools::text_calls::recover_text_tool_calls(response.text(), *tools_.get());
  if (calls.empty()) return;
  core::log::event(Level::Info,
                   turn_.streaming() ? "Recovered text-based tool calls (streaming) → promoting to ToolUse"
                                     : "Recovered text-based tool calls → promoting to ToolUse",
                   {{"count", calls.size()}});
  // All content goes, including prose around the markup, and only the tool-use blocks are put
  // back. Blocks and tool_calls carry the same ids, so results can be matched to them.
  response.content.clear();
  for (const auto& call : calls) {
    response.content.push_back(types::ContentBlock::ToolUse{call.id, call.name, call.input, std::nullopt});
  }
  response.tool_calls = std::move(calls);
  response.stop_reason = llm::StopReason::ToolUse;
  call_.text_recovered = true;
}

// Both lists are stripped, or the image data would return with the next request or stay in the
// saved session.
void TurnEngine::strip_images() {
  for (Message& m : working_.messages) (void)m.content.strip_images();
  bool changed = false;
  // The strip call stands on the left of the ||. The other way round, the first change would
  // short-circuit it and leave the images in later messages.
  for (Message& m : turn_.session.messages) changed = m.content.strip_images() || changed;
  // The session is marked only when something was removed, so a turn without images does not look
  // like a history change.
  if (changed) turn_.session.mark_messages_changed();
}

}  // namespace corvexa::runtime::turn::engine
