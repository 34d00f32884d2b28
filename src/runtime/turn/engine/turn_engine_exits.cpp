/*
 * Decides how a turn finishes once the model has replied or a limit has been hit. end_turn and
 * max_tokens may return none, which sends the turn round the loop again with extra messages; the
 * other exits produce a result. An exit typically pushes its reply to the session, saves, tells
 * the streaming consumer that the response is complete and then builds the result, in that order.
 * Retry nudges go to the working list alone, so they steer the next call without entering the
 * stored history. The nudge flags, the convergence counters and the budget keep the retries
 * bounded.
 */
#include "runtime/turn/engine/turn_engine.h"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "core/log.h"
#include "core/text.h"
#include "runtime/recall/memory_after_turn.h"
#include "runtime/tools/text_calls/staged_tool_use_turn.h"
#include "runtime/tools/text_calls/text_tool_calls.h"
#include "runtime/turn/end_turn.h"
#include "runtime/turn/end_turn_finalize.h"
#include "runtime/turn/forced_stop_replies.h"
#include "runtime/turn/silent_response.h"
#include "runtime/turn/turn_routines.h"
#include "runtime/turn/turn_signals.h"

namespace corvexa::runtime::turn::engine {

using core::log::Level;
using types::Message;

// The checks run from cheapest exit to full acceptance: silence, leaked scaffolding, retry
// classification, markup-only replies, and last the final text. Each stage relies on the earlier
// ones having let the reply through.
std::optional<TurnResult> TurnEngine::end_turn(const llm::CompletionResponse& response) {
  ParsedReply parsed = parse_directives(response.text());
  // A reference into parsed, which the lambdas below use as well. It stays valid on the exits
  // because only parsed.directives is moved, never parsed.text.
  const std::string& reply = parsed.text;
  const bool no_calls = response.tool_calls.empty();
  if (is_silent_response(reply) || parsed.directives.silent) {
    // When the directive and the silent text are both present, the directive decides the logged
    // reason.
    const SilentReason reason = parsed.directives.silent ? SilentReason::PolicyBlock : SilentReason::NoReply;
    core::log::event(Level::Info, "Radur chose silent completion",
                     {{"event", "silent_response_detected"},
                      {"radur", turn_.manifest.name},
                      {"reason", display_name(reason)},
                      {"source", turn_.streaming() ? "radur_loop.streaming" : "radur_loop.non_streaming"}});
    core::log::event(Level::Debug,
                     turn_.streaming() ? "Radur chose NO_REPLY/silent (streaming) — silent completion"
                                       : "Radur chose NO_REPLY/silent — silent completion",
                     {{"radur", turn_.manifest.name}});
    return no_reply_exit(std::move(parsed.directives));
  }
  // A text-only reply that leaks scaffolding or progress chatter is dropped.
  const auto drop_leak = [&](std::string_view streaming_warning, std::string_view warning) {
    core::log::event(Level::Warn, turn_.streaming() ? streaming_warning : warning,
                     {{"radur", turn_.manifest.name}, {"text_len", core::char_count(reply)}});
    return no_reply_exit(std::move(parsed.directives));
  };
  // The leak checks look at replies without tool calls only. Text that accompanies a call may well
  // be progress chatter, and dropping it would end the turn.
  if (no_calls && is_cascade_leak(reply)) {
    return drop_leak(
        "Cascade scaffolding leak detected (streaming, 2+ structural markers in text-only EndTurn) — dropping as "
        "silent",
        "Cascade scaffolding leak detected (2+ structural markers in text-only EndTurn) — dropping as silent");
  }
  if (no_calls && is_progress_text_leak(reply)) {
    return drop_leak(
        "Progress-text leak detected (streaming, ellipsis-terminated short reply without tool_use) — dropping as "
        "silent",
        "Progress-text leak detected (ellipsis-terminated short reply without tool_use) — dropping as silent");
  }
  // Holds the shared list for the rest of the method, because the tools reference and the retry
  // input both point into it.
  const llm::SharedList<types::ToolDefinition> offered = tools_.get();
  const std::vector<types::ToolDefinition>& tools = *offered;
  // The spent flags go in with the reply, so the classifier knows which nudges this turn has
  // already used.
  EndTurnRetryInput input{reply,
                          tools,
                          turn_.in.user_message,
                          &response,
                          nudges_.tool_executed,
                          nudges_.hallucination,
                          nudges_.action,
                          turn_.opts.silent_allowed};
  const auto log_retry = [&](std::string_view streaming_text, std::string_view text) {
    core::log::event(Level::Info, turn_.streaming() ? streaming_text : text,
                     {{"radur", turn_.manifest.name}, {"iteration", call_.iteration}});
  };
  // Each nudge is spent once per turn; the reply and the nudge go to the
  // next call only.
  const auto nudge_once = [&](bool& spent, std::string_view streaming_text, std::string_view text,
                              std::string_view nudge) {
    // The flag is set before the retry, so the next reply is classified with this nudge already
    // spent. Returning none starts another iteration, which means a nudge uses up one of
    // max_iterations.
    spent = true;
    log_retry(streaming_text, text);
    nudge_in_working_list(reply, nudge);
    return std::optional<TurnResult>();
  };
  switch (classify_end_turn_retry(input)) {
    case EndTurnRetry::EmptyReply:
    // Both empty cases end the turn through empty_response, which may make one extra call of its
    // own; they do not go back to the loop.
    case EndTurnRetry::EmptySilentFailure:
      return empty_response(response);
    case EndTurnRetry::EmptySilentAllowed:
      log_retry("Non-silent empty response (streaming) — treating as no reply",
                "Non-silent empty response — treating as no reply");
      return no_reply_exit(std::move(parsed.directives));
    case EndTurnRetry::HallucinatedAction:
      return nudge_once(nudges_.hallucination,
                        "Detected hallucinated action (streaming) — agent claimed action without tool calls, retrying",
                        "Detected hallucinated action — agent claimed action without tool calls, retrying",
                        kHallucinatedActionNudge);
    case EndTurnRetry::ActionIntent:
      return nudge_once(nudges_.action,
                        "User requested action but LLM responded without tool calls (streaming) — nudging retry",
                        "User requested action but LLM responded without tool calls — nudging retry",
                        kActionIntentNudge);
    case EndTurnRetry::Accept:
      break;
  }
  std::string candidate;
  // A tools-stripped call should have produced prose, so a reply of nothing but tool markup is
  // handled in two steps. The first one sets escape_hatch, adds the prose request and strips the
  // next call too. If that call again returns only markup, the flag is already set and the fixed
  // failure reply becomes the answer.
  if (convergence_.this_call_stripped() && tools::text_calls::is_markup_only_tool_call_reply(reply)) {
    const bool first = !nudges_.escape_hatch;
    // The raw reply is logged redacted and cut to a byte limit, while raw_len keeps its full size,
    // so the log shows how much was left out.
    core::log::event(Level::Warn,
                     first ? "Escape-hatch failed — escalating to one explicit prose retry"
                           : "Escape-hatch failed twice — delivering informative failure reply",
                     {{"radur", turn_.manifest.name},
                      {"radur_id", setup_.radur_id_text},
                      {"session_id", setup_.session_id_text},
                      {"iteration", call_.iteration},
                      {"raw_len", reply.size()},
                      {"raw_truncated", tools::text_calls::redact_and_truncate_for_log(reply, tools::text_calls::kRawReplyLogBytes)},
                      {"reason", first ? "markup-only reply after forced tools-stripped completion"
                                       : "markup-only reply persisted after prose retry"}});
    if (first) {
      nudges_.escape_hatch = true;
      nudge_in_working_list(reply, kMarkupOnlyProseRetry);
      // Without this the retry would offer tools again, and its reply would no longer count as a
      // stripped call in the check above.
      convergence_.strip_next_call();
      return std::nullopt;
    }
    candidate = std::string(kMarkupOnlyFailureReply);
  } else {
    // The helper returns a value only when it replaces the reply; otherwise value_or keeps the
    // text as it was parsed.
    candidate = tools::text_calls::replace_unrecoverable_tool_call_reply_logged(reply, setup_.radur_id_text, setup_.session_id_text,
                                                             call_.iteration)
                    .value_or(reply);
  }
  // Text the relay held back never reached the consumer: show the reply.
  if (call_.withheld_text) send(llm::StreamEvent::TextDelta{candidate}, "Stream consumer disconnected");
  // The candidate is moved only here, after any copy for the stream has been made. What comes back
  // is the text that is stored and returned, and it may differ from the candidate.
  std::string final_text =
      finalize_end_turn_text(std::move(candidate), nudges_.tool_executed, turn_.manifest.name, call_.iteration,
                             tally_.usage, working_.messages.size(),
                             turn_.streaming() ? "Empty response from LLM (streaming) — guard activated"
                                               : "Empty response from LLM — guard activated",
                             tally_.accumulated_text);
  // When the signal handler takes over, the turn continues with another call. The check therefore
  // comes before signal_complete, or the consumer would be told the response is complete while
  // more is still to come.
  if (handle_end_turn_signal(turn_.in.signals, turn_.manifest.name, turn_.session, working_.messages, final_text)) {
    return std::nullopt;
  }
  signal_complete();
  return finalize_successful_end_turn(std::move(final_text), std::move(parsed.directives));
}

// The model's own answer goes in ahead of the nudge, so the next call sees what is being corrected
// and the roles still alternate.
void TurnEngine::nudge_in_working_list(const std::string& answer, std::string_view nudge) {
  working_.messages.push_back(Message::assistant(answer));
  working_.messages.push_back(Message::user(nudge));
}

// Gathers the borrowed services and the turn's tally into two structs for the free function of the
// same name. The context mostly holds pointers into the engine and the turn, so it must not
// outlive this call.
TurnResult TurnEngine::finalize_successful_end_turn(std::string final_text, ReplyDirectives directives) {
  FinalizeContext context;
  context.manifest = &turn_.manifest;
  context.session = &turn_.session;
  context.memory = turn_.in.memory;
  context.embedder = turn_.in.embedding;
  context.after_turn = turn_.in.context_engine_after_turn;
  context.phase = turn_.in.phase;
  // The config is read through the pointer only when proactive memory exists; otherwise a default
  // one is passed.
  context.proactive_memorize = recall::gated_proactive_memory_for_memorize(
      turn_.manifest, turn_.in.proactive_memory,
      turn_.in.proactive_memory ? turn_.in.proactive_memory->config() : types::ProactiveMemoryConfig{});
  context.spawn = turn_.in.spawn_detached;
  context.hooks = turn_.in.hooks;
  context.radur_id = setup_.radur_id_text;
  context.user_message = turn_.in.user_message;
  context.llm_messages = &working_.messages;
  context.sender_user_id = setup_.sender.user_id;
  context.chat_scope = setup_.sender.chat_scope;
  context.session_scope = setup_.session_scope;
  context.options = &turn_.opts;
  context.streaming = turn_.streaming();
  context.settlement = turn_.in.settlement;
  FinalizeEndTurnResultData data;
  data.final_text = std::move(final_text);
  data.decision_traces = tally_.decision_traces;
  data.memories_used = setup_.recalled.memory_texts;
  data.directives = std::move(directives);
  data.owner_notice = tally_.owner_notice;
  data.last_provider = tally_.last_provider;
  data.last_model = tally_.last_model;
  data.usage = tally_.usage;
  // The index comes from the working state, not from set-up, because fit_context can pass it to
  // compaction, which may shift where the user's message sits.
  data.turn_start_index = working_.user_message_index;
  // This is the zero-based index, whereas no_reply_exit passes the count, iteration + 1.
  data.iteration = call_.iteration;
  // The namespace is spelled out because the bare name would find this member function instead.
  TurnResult result = runtime::turn::finalize_successful_end_turn(context, std::move(data));
  // The experiment is not among the data handed over, so it is added afterwards, and only to a
  // successful result; an error is returned unchanged.
  if (result) result->experiment = setup_.experiment.context;
  return result;
}

// Even a silent turn leaves an assistant message, so the user's message does not stand unanswered
// in the history. Where silence is not allowed, that message is an apology instead of the marker.
TurnResult TurnEngine::no_reply_exit(ReplyDirectives directives) {
  turn_.session.push_message(Message::assistant(turn_.opts.silent_allowed ? kNoReplyMarker : kNoReplyApology));
  // A failed save is an error here, unlike in the stop exits below, which ignore it because they
  // have a reply to deliver.
  if (auto saved = turn_.save("Failed to save session: "); !saved) {
    return std::unexpected(as_memory_error(std::move(saved.error())));
  }
  return build_turn_end_result(turn_.opts.silent_allowed, tally_.usage, call_.iteration + 1, std::move(directives),
                               tally_.decision_traces, setup_.recalled.memory_texts, working_.user_message_index);
}

// Always ends the turn. The text of a successful nudge becomes the reply; a disabled nudge, a
// failed call, a blank answer or one with tool calls all lead to the fixed honest-stop text.
TurnResult TurnEngine::empty_response(const llm::CompletionResponse& response) {
  // silent_failure is logged as true only when the provider reported zero tokens in both
  // directions, which tells a call that did no work from one that spent tokens and said nothing.
  core::log::event(Level::Warn,
                   turn_.streaming() ? "Empty response (streaming) — one cheap nudge or explicit honest stop"
                                     : "Empty response — one cheap nudge or explicit honest stop",
                   {{"radur", turn_.manifest.name},
                    {"iteration", call_.iteration},
                    {"input_tokens", response.usage.input_tokens},
                    {"output_tokens", response.usage.output_tokens},
                    {"silent_failure", response.usage.input_tokens == 0 && response.usage.output_tokens == 0}});
  if (setup_.harness.empty_content_nudge) {
    if (auto nudged = nudge_call()) {
      // The nudge bypasses after_call, so its tokens have to be added and checked against the
      // budget here. Otherwise the reported usage would miss them.
      accumulate_token_usage(tally_.usage, nudged->usage);
      if (budget_.exceeded_by(tally_.usage)) return forced_stop_exit();
      std::string text = nudged->text();
      // Tool calls are refused because this path has no way to run them, and the request offered
      // no tools in the first place.
      if (!core::is_blank(text) && nudged->tool_calls.empty()) {
        // The session takes a copy first, since the text itself is moved into the result below.
        turn_.session.push_message(Message::assistant(text));
        (void)turn_.save("Failed to save session after empty-content nudge: ");
        signal_complete();
        return full_result(std::move(text));
      }
    }
  }
  turn_.session.push_message(Message::assistant(kHonestStopText));
  (void)turn_.save("Failed to save session on empty-content honest stop: ");
  signal_complete();
  return full_result(std::string(kHonestStopText));
}

// Builds a minimal request of its own instead of using build_request: one user message, no
// history, no system prompt and no tools, which keeps it cheap. Any failure becomes none, and the
// caller then gives the honest stop.
std::optional<llm::CompletionResponse> TurnEngine::nudge_call() {
  llm::CompletionRequest r;
  r.model = setup_.request_model;
  r.messages = std::vector<Message>{Message::user(kContinueNudge)};
  r.sampling.max_tokens = turn_.manifest.model.sampling.max_tokens.value_or(kDefaultMaxTokens);
  r.radur_id = setup_.radur_id_text;
  r.session_id = setup_.session_id_text;
  r.step_id = std::to_string(call_.iteration);
  // The blocking path below calls the driver directly, without the target that otherwise carries
  // the stop token, so the request has to carry it.
  r.stop = turn_.ctx.stop;
  if (turn_.stream) {
    auto streamed = model_call::stream_with_retry(*turn_.in.driver, std::move(r), *turn_.stream, target());
    if (!streamed) return std::nullopt;
    return std::move(streamed->response);
  }
  // The permit is a local so that it is held until the driver has answered. None means the turn
  // was stopped while waiting, and no call is made.
  auto permit = llm_concurrency_permit();
  if (!permit) return std::nullopt;
  // One attempt without retries, unlike the streaming branch: the nudge is optional and the caller
  // has a fallback.
  auto answered = turn_.in.driver->complete(std::move(r));
  if (!answered) return std::nullopt;
  return std::move(*answered);
}

std::optional<model_call::ModelCallPermits::Permit> TurnEngine::llm_concurrency_permit() {
  return model_call::llm_concurrency().acquire(turn_.ctx.stop);
}

// Reached from after_call when a forced answer is still blank. The reply is put together from the
// text gathered during the turn and the artifacts found in its messages, so finished work is not
// lost.
TurnResult TurnEngine::convergence_hard_stop() {
  // Only messages from this turn are searched. The start index was fixed at set-up and the session
  // may have become shorter since, so it is clamped: index 12 with 8 messages left gives offset 8
  // and an empty span, where an offset past the end would be undefined behaviour.
  const auto artifacts =
      tools::text_calls::harvest_turn_artifacts(std::span<const Message>(turn_.session.messages)
                                 .subspan(std::min(setup_.turn_start_index, turn_.session.messages.size())));
  std::string reply =
      convergence_hard_stop_reply_with_artifacts(tally_.accumulated_text, artifacts, turn_.manifest.workspace);
  core::log::event(Level::Warn,
                   turn_.streaming()
                       ? "Tool-only loop hard-stopped after one forced tools-stripped completion (streaming)"
                       : "Tool-only loop hard-stopped after one forced tools-stripped completion",
                   {{"radur", turn_.manifest.name},
                    {"radur_id", setup_.radur_id_text},
                    {"session_id", setup_.session_id_text},
                    {"iteration", call_.iteration}});
  turn_.session.push_message(Message::assistant(reply));
  (void)turn_.save("Failed to save session on convergence hard stop: ");
  // The payload reads the reply's length, so it has to be built before the reply is moved into the
  // result.
  fire_loop_end(Json{{"iterations", call_.iteration + 1},
                     {"reason", "tool_only_hard_stop"},
                     {"session_id", setup_.session_id_text},
                     {"is_fork", turn_.opts.is_fork},
                     {"response_length", reply.size()}});
  signal_complete();
  return full_result(std::move(reply));
}

// The convergence counters decide between the two outcomes, given whether the reply has tool
// calls. A continuation costs an iteration of the loop; otherwise the partial text is returned as
// the reply.
std::optional<TurnResult> TurnEngine::max_tokens(const llm::CompletionResponse& response) {
  if (convergence_.continue_cut_off_reply(!response.tool_calls.empty())) {
    // Unlike the nudges, this pair goes into the session too, because the partial text is part of
    // the real answer. Only text is carried over: tool calls in a cut-off reply are neither stored
    // nor run. The session gets a copy, and the working list takes the message itself.
    for (Message m : {Message::assistant(response.text()), Message::user(kPleaseContinue)}) {
      turn_.session.push_message(m);
      working_.messages.push_back(std::move(m));
    }
    core::log::event(Level::Warn, "Max tokens hit, continuing", {{"iteration", call_.iteration}});
    (void)turn_.save("Failed to save session on max tokens continuation: ");
    return std::nullopt;
  }
  // Only the text is kept from the parsed reply. Directives are removed from it but not acted on,
  // so a partial reply cannot turn the whole turn silent.
  const std::string clean = parse_directives(max_tokens_response_text(response)).text;
  std::string reply =
      tools::text_calls::replace_unrecoverable_tool_call_reply_logged(clean, setup_.radur_id_text, setup_.session_id_text, call_.iteration)
          .value_or(clean);
  turn_.session.push_message(Message::assistant(reply));
  (void)turn_.save("Failed to save session on max continuations: ");
  // The two branches differ only in the log: a text-only reply records its length, while one with
  // tool calls is reported as having run out of continuations.
  if (response.tool_calls.empty()) {
    core::log::event(Level::Warn,
                     "Max tokens hit on pure-text response — returning partial (no tool calls to continue)",
                     {{"iteration", call_.iteration},
                      {"consecutive_max_tokens", convergence_.cut_off_replies()},
                      {"text_len", reply.size()}});
  } else {
    core::log::event(Level::Warn, "Max continuations reached, returning partial response",
                     {{"iteration", call_.iteration}, {"consecutive_max_tokens", convergence_.cut_off_replies()}});
  }
  fire_loop_end(Json{{"iterations", call_.iteration + 1},
                     {"reason", "max_continuations"},
                     {"session_id", setup_.session_id_text},
                     {"is_fork", turn_.opts.is_fork}});
  // Withheld text means the consumer has not seen this reply yet, so it is sent before the
  // completion signal.
  if (call_.withheld_text) send(llm::StreamEvent::TextDelta{reply}, "Stream consumer disconnected");
  signal_complete();
  return full_result(std::move(reply));
}

// A refusal is returned as a normal result, not as an error, so the user gets the provider's words
// or the standard note, and the exchange stays in the history.
TurnResult TurnEngine::content_filtered(const llm::CompletionResponse& response) {
  std::string text = response.text();
  // The text is moved only in the non-blank branch, after the blank test has read it.
  std::string reply = core::is_blank(text) ? std::string(kContentFilteredText) : std::move(text);
  core::log::event(Level::Warn, "LLM response blocked by provider safety / content filter",
                   {{"radur", turn_.manifest.name}, {"iteration", call_.iteration}});
  turn_.session.push_message(Message::assistant(reply));
  (void)turn_.save("Failed to save session on content filter: ");
  signal_complete();
  return full_result(std::move(reply));
}

// Serves two stops: run() comes here when the iterations run out, and after_call or empty_response
// when the budget is passed. The budget's own flag tells them apart and selects the reply, the
// hook's reason and the result flag.
TurnResult TurnEngine::forced_stop_exit() {
  const bool budget = budget_.exceeded();
  // limit() can be dereferenced in the budget branch because exceeded_by sets its flag only when a
  // limit exists. The same holds for the payload below.
  std::string reply =
      budget ? per_turn_budget_reply(budget_.spent_at_stop(), *budget_.limit(), tally_.accumulated_text,
                                     turn_.manifest.workspace)
             : max_iterations_reply(tally_.accumulated_text, setup_.max_iterations, turn_.manifest.workspace);
  turn_.session.push_message(Message::assistant(reply));
  // The repair runs after the push, so it sees the session exactly as it is about to be saved,
  // with the stop reply included.
  repair_session_before_save(turn_.session, setup_.radur_id_text, "max_iterations");
  (void)turn_.save("Failed to save session on max iterations: ");
  Json payload{{"reason", budget ? "per_turn_budget_exceeded" : "max_iterations_soft_stop"},
               {"iterations", setup_.max_iterations},
               {"session_id", setup_.session_id_text},
               {"is_fork", turn_.opts.is_fork},
               {"response_length", reply.size()}};
  // The spend and the limit are added for a budget stop only, for example tokens 52'300 against
  // limit 50'000; a stop at the cap has no such figures to report.
  if (budget) {
    payload["tokens"] = budget_.spent_at_stop();
    payload["limit"] = *budget_.limit();
  }
  fire_loop_end(std::move(payload));
  signal_complete();
  // Starts from the base result, so a forced stop carries no memories, experiment, owner notice or
  // provider.
  RadurLoopResult result = base_result(std::move(reply));
  // After the loop has run out, the index equals the cap, so base_result's plus one would
  // overshoot: with a cap of 25 it gives 26, and this line sets it back to 25.
  result.iterations = setup_.max_iterations;
  // A stop at the iteration cap is a partial answer, and says so to the exit
  // record, the chat frame and the owner's notice; a spent token budget is
  // not the cap.
  result.max_iterations_reached = !budget;
  return result;
}

}  // namespace corvexa::runtime::turn::engine
