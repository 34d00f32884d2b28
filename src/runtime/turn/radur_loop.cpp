#include "runtime/turn/radur_loop.h"

#include <algorithm>
#include <span>
#include <utility>
#include <variant>

#include <fmt/core.h>
#include <fmt/ranges.h>

#include "core/log.h"
#include "core/text.h"
#include "core/text_cut.h"
#include "core/time.h"
#include "llm/provider_error_text.h"
#include "runtime/tools/artifact_store.h"
#include "runtime/tools/batch_plan.h"
#include "runtime/turn/convergence.h"
#include "runtime/turn/forced_stop_replies.h"
#include "runtime/turn/llm_messages.h"
#include "runtime/turn/loop_guard.h"
#include "runtime/recall/memory_after_turn.h"
#include "runtime/recall/memory_recall.h"
#include "runtime/model_call/model_call_permits.h"
#include "runtime/prompt/prompt_builder.h"
#include "runtime/turn/prompt_setup.h"
#include "runtime/turn/reply_directives.h"
#include "runtime/turn/resolved_tools_cache.h"
#include "runtime/turn/silent_response.h"
#include "runtime/tools/staged_tool_use_turn.h"
#include "runtime/tools/text_tool_calls.h"
#include "runtime/tools/text_tool_recovery.h"
#include "runtime/context/token_estimate.h"
#include "runtime/tools/tool_budget.h"
#include "runtime/tools/tool_group.h"
#include "runtime/context/turn_compaction.h"
#include "runtime/turn/turn_budget.h"
#include "runtime/turn/turn_routines.h"
#include "runtime/turn/turn_setup.h"
#include "runtime/turn/turn_signals.h"
#include "runtime/turn/turn_state.h"
#include "runtime/turn/user_message.h"

namespace corvexa::runtime {
namespace {

using core::log::Level;
using types::CorvexaError;
using types::Message;

// A tool text as it may appear in a log line.
std::string log_preview(std::string_view text) {
  return llm::cap_message(llm::redact_secrets(text), kToolErrorPreviewChars);
}

// The outcome of one model call in either form.
struct CallOutcome {
  llm::CompletionResponse response;
  std::optional<std::string> withheld_text;
};

// One turn after its set-up. Both forms run this class; `turn_.stream` is
// set for the streaming one.
class TurnEngine {
 public:
  TurnEngine(const TurnBorrowed& turn, PreparedTurn prepared)
      : turn_(turn),
        setup_(std::move(prepared.setup)),
        working_(std::move(prepared.working)),
        tools_(std::move(prepared.tools)),
        loop_guard_(LoopGuardConfig::for_turn(setup_.max_iterations)),
        convergence_(setup_.convergence),
        budget_(turn.opts.per_turn_token_budget) {}

  TurnResult run() {
    for (call_.iteration = 0; call_.iteration < setup_.max_iterations; ++call_.iteration) {
      turn_.ctx.iteration = call_.iteration;
      core::log::event(Level::Debug, turn_.streaming() ? "Streaming agent loop iteration" : "Radur loop iteration",
                       {{"iteration", call_.iteration}});
      if (cancelled()) return cancelled_exit();
      if (auto failed = fit_context()) return std::move(*failed);
      llm::CompletionRequest request = build_request();
      convergence_.begin_call();
      if (turn_.in.kernel) turn_.in.kernel->touch_heartbeat(setup_.radur_id_text);
      call_.started_at = core::now_utc();
      auto outcome = call_model(std::move(request));
      if (!outcome) {
        if (turn_.ctx.stop.stop_requested()) return cancelled_exit();
        return model_failure(std::move(outcome.error()));
      }
      if (auto done = after_call(std::move(*outcome))) return std::move(*done);
    }
    return forced_stop_exit();
  }

 private:
  bool cancelled() const {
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

  void send(llm::StreamEvent event, std::string_view gone_warning) {
    if (!turn_.stream) return;
    if (!turn_.stream->send(std::move(event), turn_.ctx.stop)) {
      core::log::event(Level::Warn, gone_warning, {{"radur", turn_.manifest.name}});
    }
  }

  void signal_complete() {
    if (turn_.stream) signal_response_complete(*turn_.stream, turn_.ctx.stop);
  }

  void fire_loop_end(Json payload) {
    fire_hook_best_effort(turn_.in.hooks, {turn_.manifest.name, setup_.radur_id_text, types::HookEvent::RadurLoopEnd,
                                      std::move(payload)});
  }

  RadurLoopResult base_result(std::string reply) const {
    RadurLoopResult result;
    result.response = std::move(reply);
    result.usage = tally_.usage;
    result.iterations = call_.iteration + 1;
    result.user_message_index = working_.user_message_index;
    return result;
  }

  RadurLoopResult full_result(std::string reply) const {
    RadurLoopResult result = base_result(std::move(reply));
    result.memories_used = setup_.recalled.memory_texts;
    result.experiment = setup_.experiment.context;
    result.owner_notice = tally_.owner_notice;
    result.last_provider = tally_.last_provider;
    result.last_model = tally_.last_model;
    return result;
  }

  RadurLoopResult empty_result() const {
    RadurLoopResult result;
    result.silent = true;
    result.user_message_index = working_.user_message_index;
    return result;
  }

  // ---- context upkeep ----------------------------------------------------

  // Keeps the working list inside the window; a failed assembly ends the turn.
  std::optional<TurnResult> fit_context() {
    std::expected<RecoveryStage, types::CorvexaError> stage = kRecoveryNone;
    if (!turn_.in.context_engine) {
      const std::optional<ContextCompression> compression =
          turn_.in.driver ? std::optional<ContextCompression>(ContextCompression{setup_.compressor, *turn_.in.driver, setup_.request_model})
                     : std::nullopt;
      stage = fit_context_without_engine(working_.messages, setup_.system_prompt, *tools_.get(), setup_.context_window,
                                         compression ? &*compression : nullptr);
    } else if (turn_.in.memory) {
      const auto policy = turn_.in.kernel ? turn_.in.kernel->reasoning_echo_policy_for(turn_.manifest.model.model)
                                     : types::ReasoningEchoPolicy{};
      ContextStep step{{turn_.in.context_engine, turn_.in.driver, setup_.request_model, setup_.context_window, setup_.compaction_config, policy},
                       working_.last_context_tokens,
                       call_.iteration,
                       turn_.streaming()};
      stage = keep_context_in_window(step, turn_.session, working_.messages, working_.user_message_index, working_.injections, *turn_.in.memory,
                                     working_.overflow_compacted, setup_.system_prompt, *tools_.get());
    }
    if (!stage) return TurnResult(std::unexpected(std::move(stage.error())));
    if (*stage == kRecoveryNone) return std::nullopt;
    const bool final_stage = *stage == kRecoveryFinalError;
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

  // ---- request and model call -------------------------------------------

  llm::CompletionRequest build_request() const {
    llm::CompletionRequest r;
    r.model = setup_.request_model;
    std::vector<Message> messages = working_.messages;
    if (turn_.in.kernel && turn_.in.kernel->vision_support_for(setup_.request_model) == VisionSupport::Unsupported) {
      messages = redact_images_for_text_only(std::move(messages), setup_.request_model);
    }
    r.messages = std::move(messages);
    if (!convergence_.next_call_stripped()) r.tools = tools_.get();
    const types::ModelConfig& m = turn_.manifest.model;
    r.sampling = m.sampling.settled(kDefaultMaxTokens, kDefaultTemperature);
    r.thinking = turn_.manifest.thinking;
    r.response_format = turn_.manifest.response_format;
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
    const RequestCacheHints& cache = setup_.cache_hints;
    r.prompt_caching = cache.prompt_caching.value_or(!turn_.streaming());
    if (const auto& strategy = cache.strategy) {
      if (auto parsed = types::PromptCacheStrategy::parse(*strategy)) {
        r.prompt_cache_strategy = *parsed;
      } else {
        core::log::event(Level::Warn, "ignoring invalid prompt_cache_strategy metadata",
                         {{"error", parsed.error().display()}});
      }
    }
    if (cache.ttl_hint_secs && *cache.ttl_hint_secs >= 1800) {
      r.cache_ttl = std::string(llm::kCacheTtlOneHour);
    }
    if (turn_.in.kernel) r.reasoning_echo_policy = turn_.in.kernel->reasoning_echo_policy_for(setup_.request_model);
    return r;
  }

  ModelCallTarget target() const {
    return {circuit_key(turn_.manifest.model.provider, turn_.manifest.model.base_url, turn_.manifest.model.api_key_env), turn_.in.cooldown,
            turn_.ctx.stop, turn_.in.backoff_unit};
  }

  std::expected<CallOutcome, CorvexaError> call_model(llm::CompletionRequest request) {
    if (turn_.stream) {
      auto streamed = stream_with_retry(*turn_.in.driver, std::move(request), *turn_.stream, target());
      if (!streamed) return std::unexpected(std::move(streamed.error()));
      return CallOutcome{std::move(streamed->response), std::move(streamed->withheld_text)};
    }
    auto called = call_with_retry(*turn_.in.driver, std::move(request), target());
    if (!called) return std::unexpected(std::move(called.error()));
    return CallOutcome{std::move(called->response), std::nullopt};
  }

  // A failed model call ends the turn with its error. The streaming form
  // leaves an opaque note in the session, so the user sees why the reply
  // stopped; the raw provider text stays in the log.
  TurnResult model_failure(CorvexaError error) {
    if (!turn_.streaming()) return std::unexpected(std::move(error));
    const std::string text = error.display();
    if (text.find("timed out") != std::string::npos) {
      std::string last = "unknown";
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

  // Whatever the turn committed so far is kept: the session is saved once
  // more, then the empty silent result is returned.
  TurnResult cancelled_exit() {
    (void)turn_.save("Failed to save session on cancel: ");
    return empty_result();
  }

  // ---- after a successful call ------------------------------------------

  std::optional<TurnResult> after_call(CallOutcome outcome) {
    llm::CompletionResponse& response = outcome.response;
    call_.withheld_text = std::move(outcome.withheld_text);
    accumulate_token_usage(tally_.usage, response.usage);
    working_.last_context_tokens = response.usage.input_tokens != 0
                               ? response.usage.input_tokens
                               : estimate_token_count(working_.messages, setup_.system_prompt, *tools_.get());
    const std::string text = response.text();
    if (budget_.exceeded_by(tally_.usage) && !(convergence_.this_call_stripped() && !core::is_blank(text))) {
      return forced_stop_exit();
    }
    StepEmit::emit_span(turn_.opts.step_emit.get(), setup_.session_id_text, turn_.manifest.model.model, call_.started_at,
                        response.usage.input_tokens, response.usage.output_tokens);
    if (call_.iteration > 0) {
      StepEmit::emit_span(turn_.opts.step_emit.get(), setup_.session_id_text, "thinking", call_.started_at, std::nullopt,
                          std::nullopt);
    }
    if (response.provider) tally_.last_provider = response.provider;
    strip_images();
    synthesize_reasoning_only_answer(response);
    promote_text_tool_calls(response);
    if (convergence_.take_forced_answer() && core::is_blank(response.text())) return convergence_hard_stop();
    switch (response.stop_reason) {
      case llm::StopReason::ToolUse:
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

  // An answer of reasoning alone gets the reasoning's last paragraph as text.
  void synthesize_reasoning_only_answer(llm::CompletionResponse& response) const {
    if (!setup_.harness.synthesize_thinking_only || !response.tool_calls.empty() || !core::is_blank(response.text())) return;
    if (auto synthesized = synthesize_thinking_text(response)) {
      response.content.push_back(types::ContentBlock::Text{std::move(*synthesized), std::nullopt});
      response.text_synthesized_from_thinking = true;
    }
  }

  // Tool calls the model wrote as text run as if it had issued them; the
  // markup itself never reaches the user.
  void promote_text_tool_calls(llm::CompletionResponse& response) {
    call_.text_recovered = false;
    if (convergence_.this_call_stripped() || response.text_synthesized_from_thinking || !response.tool_calls.empty()) return;
    if (response.stop_reason != llm::StopReason::EndTurn && response.stop_reason != llm::StopReason::StopSequence) {
      return;
    }
    std::vector<types::ToolCall> calls = recover_text_tool_calls(response.text(), *tools_.get());
    if (calls.empty()) return;
    core::log::event(Level::Info,
                     turn_.streaming() ? "Recovered text-based tool calls (streaming) → promoting to ToolUse"
                                 : "Recovered text-based tool calls → promoting to ToolUse",
                     {{"count", calls.size()}});
    response.content.clear();
    for (const auto& call : calls) {
      response.content.push_back(types::ContentBlock::ToolUse{call.id, call.name, call.input, std::nullopt});
    }
    response.tool_calls = std::move(calls);
    response.stop_reason = llm::StopReason::ToolUse;
    call_.text_recovered = true;
  }

  // Images were seen once; later requests carry a note instead of the data.
  void strip_images() {
    for (Message& m : working_.messages) (void)m.content.strip_images();
    bool changed = false;
    for (Message& m : turn_.session.messages) changed = m.content.strip_images() || changed;
    if (changed) turn_.session.mark_messages_changed();
  }

  // ---- end of turn -------------------------------------------------------

  // A text answer: dropped as silent, nudged once, or finalised as the reply.
  std::optional<TurnResult> end_turn(const llm::CompletionResponse& response) {
    ParsedReply parsed = parse_directives(response.text());
    const std::string& reply = parsed.text;
    const bool no_calls = response.tool_calls.empty();
    if (is_silent_response(reply) || parsed.directives.silent) {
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
    if (no_calls && is_cascade_leak(reply)) {
      core::log::event(Level::Warn,
                       turn_.streaming() ? "Cascade scaffolding leak detected (streaming, 2+ structural markers in text-only "
                                     "EndTurn) — dropping as silent"
                                   : "Cascade scaffolding leak detected (2+ structural markers in text-only EndTurn) — "
                                     "dropping as silent",
                       {{"radur", turn_.manifest.name}, {"text_len", core::char_count(reply)}});
      return no_reply_exit(std::move(parsed.directives));
    }
    if (no_calls && is_progress_text_leak(reply)) {
      core::log::event(Level::Warn,
                       turn_.streaming() ? "Progress-text leak detected (streaming, ellipsis-terminated short reply without "
                                     "tool_use) — dropping as silent"
                                   : "Progress-text leak detected (ellipsis-terminated short reply without tool_use) — "
                                     "dropping as silent",
                       {{"radur", turn_.manifest.name}, {"text_len", core::char_count(reply)}});
      return no_reply_exit(std::move(parsed.directives));
    }
    const llm::SharedList<types::ToolDefinition> offered = tools_.get();
    const std::vector<types::ToolDefinition>& tools = *offered;
    EndTurnRetryInput input{reply,          tools,          turn_.in.user_message, &response, nudges_.tool_executed,
                            nudges_.hallucination, nudges_.action, turn_.opts.silent_allowed};
    switch (classify_end_turn_retry(input)) {
      case EndTurnRetry::EmptyReply:
      case EndTurnRetry::EmptySilentFailure:
        return empty_response(response);
      case EndTurnRetry::EmptySilentAllowed:
        core::log::event(Level::Info,
                         turn_.streaming() ? "Non-silent empty response (streaming) — treating as no reply"
                                     : "Non-silent empty response — treating as no reply",
                         {{"radur", turn_.manifest.name}, {"iteration", call_.iteration}});
        return no_reply_exit(std::move(parsed.directives));
      case EndTurnRetry::HallucinatedAction:
        nudges_.hallucination = true;
        core::log::event(Level::Info,
                         turn_.streaming() ? "Detected hallucinated action (streaming) — agent claimed action without tool "
                                       "calls, retrying"
                                     : "Detected hallucinated action — agent claimed action without tool calls, retrying",
                         {{"radur", turn_.manifest.name}, {"iteration", call_.iteration}});
        nudge_in_working_list(reply, kHallucinatedActionNudge);
        return std::nullopt;
      case EndTurnRetry::ActionIntent:
        nudges_.action = true;
        core::log::event(Level::Info,
                         turn_.streaming() ? "User requested action but LLM responded without tool calls (streaming) — "
                                       "nudging retry"
                                     : "User requested action but LLM responded without tool calls — nudging retry",
                         {{"radur", turn_.manifest.name}, {"iteration", call_.iteration}});
        nudge_in_working_list(reply, kActionIntentNudge);
        return std::nullopt;
      case EndTurnRetry::Accept:
        break;
    }
    std::string candidate;
    if (convergence_.this_call_stripped() && is_markup_only_tool_call_reply(reply)) {
      const bool first = !nudges_.escape_hatch;
      core::log::event(Level::Warn,
                       first ? "Escape-hatch failed — escalating to one explicit prose retry"
                             : "Escape-hatch failed twice — delivering informative failure reply",
                       {{"radur", turn_.manifest.name},
                        {"radur_id", setup_.radur_id_text},
                        {"session_id", setup_.session_id_text},
                        {"iteration", call_.iteration},
                        {"raw_len", reply.size()},
                        {"raw_truncated", redact_and_truncate_for_log(reply, kRawReplyLogBytes)},
                        {"reason", first ? "markup-only reply after forced tools-stripped completion"
                                         : "markup-only reply persisted after prose retry"}});
      if (first) {
        nudges_.escape_hatch = true;
        nudge_in_working_list(reply, kMarkupOnlyProseRetry);
        convergence_.strip_next_call();
        return std::nullopt;
      }
      candidate = std::string(kMarkupOnlyFailureReply);
    } else {
      candidate = replace_unrecoverable_tool_call_reply_logged(reply, setup_.radur_id_text, setup_.session_id_text, call_.iteration)
                      .value_or(reply);
    }
    // Text the relay held back never reached the consumer: show the reply.
    if (call_.withheld_text) send(llm::StreamEvent::TextDelta{candidate}, "Stream consumer disconnected");
    std::string final_text = finalize_end_turn_text(
        std::move(candidate), nudges_.tool_executed, turn_.manifest.name, call_.iteration, tally_.usage, working_.messages.size(),
        turn_.streaming() ? "Empty response from LLM (streaming) — guard activated"
                    : "Empty response from LLM — guard activated",
        tally_.accumulated_text);
    if (handle_end_turn_signal(turn_.in.signals, turn_.manifest.name, turn_.session, working_.messages, final_text)) return std::nullopt;
    signal_complete();
    return finalize_successful_end_turn(std::move(final_text), std::move(parsed.directives));
  }

  // The answer and a nudge, for the next call only; the session never sees
  // them.
  void nudge_in_working_list(const std::string& answer, std::string_view nudge) {
    working_.messages.push_back(Message::assistant(answer));
    working_.messages.push_back(Message::user(nudge));
  }

  TurnResult finalize_successful_end_turn(std::string final_text, ReplyDirectives directives) {
    FinalizeContext context;
    context.manifest = &turn_.manifest;
    context.session = &turn_.session;
    context.memory = turn_.in.memory;
    context.embedder = turn_.in.embedding;
    context.after_turn = turn_.in.context_engine_after_turn;
    context.phase = turn_.in.phase;
    context.proactive_memorize =
        gated_proactive_memory_for_memorize(turn_.manifest, turn_.in.proactive_memory,
                                            turn_.in.proactive_memory ? turn_.in.proactive_memory->config()
                                                                 : types::ProactiveMemoryConfig{});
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
    data.turn_start_index = working_.user_message_index;
    data.iteration = call_.iteration;
    TurnResult result = runtime::finalize_successful_end_turn(context, std::move(data));
    if (result) result->experiment = setup_.experiment.context;
    return result;
  }

  // The turn ends without a reply. The message goes through the session's
  // push so that holders of an older copy see the history changed.
  TurnResult no_reply_exit(ReplyDirectives directives) {
    turn_.session.push_message(Message::assistant(turn_.opts.silent_allowed ? kNoReplyMarker : kNoReplyApology));
    if (auto saved = turn_.save("Failed to save session: "); !saved) {
      return std::unexpected(as_memory_error(std::move(saved.error())));
    }
    return build_turn_end_result(turn_.opts.silent_allowed, tally_.usage, call_.iteration + 1, std::move(directives),
                                 tally_.decision_traces, setup_.recalled.memory_texts, working_.user_message_index);
  }

  TurnResult empty_response(const llm::CompletionResponse& response) {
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
        accumulate_token_usage(tally_.usage, nudged->usage);
        if (budget_.exceeded_by(tally_.usage)) return forced_stop_exit();
        std::string text = nudged->text();
        if (!core::is_blank(text) && nudged->tool_calls.empty()) {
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

  // One extra call with only "Continue and finish your answer."; nothing
  // when it fails.
  std::optional<llm::CompletionResponse> nudge_call() {
    llm::CompletionRequest r;
    r.model = setup_.request_model;
    r.messages = std::vector<Message>{Message::user(kContinueNudge)};
    r.sampling.max_tokens = turn_.manifest.model.sampling.max_tokens.value_or(kDefaultMaxTokens);
    r.radur_id = setup_.radur_id_text;
    r.session_id = setup_.session_id_text;
    r.step_id = std::to_string(call_.iteration);
    r.stop = turn_.ctx.stop;
    if (turn_.stream) {
      auto streamed = stream_with_retry(*turn_.in.driver, std::move(r), *turn_.stream, target());
      if (!streamed) return std::nullopt;
      return std::move(streamed->response);
    }
    auto permit = llm_concurrency_permit();
    if (!permit) return std::nullopt;
    auto answered = turn_.in.driver->complete(std::move(r));
    if (!answered) return std::nullopt;
    return std::move(*answered);
  }

  std::optional<ModelCallPermits::Permit> llm_concurrency_permit() {
    return llm_concurrency().acquire(turn_.ctx.stop);
  }

  TurnResult convergence_hard_stop() {
    const auto artifacts = harvest_turn_artifacts(
        std::span<const Message>(turn_.session.messages).subspan(std::min(setup_.turn_start_index, turn_.session.messages.size())));
    std::string reply = convergence_hard_stop_reply_with_artifacts(tally_.accumulated_text, artifacts, turn_.manifest.workspace);
    core::log::event(Level::Warn,
                     turn_.streaming() ? "Tool-only loop hard-stopped after one forced tools-stripped completion (streaming)"
                                 : "Tool-only loop hard-stopped after one forced tools-stripped completion",
                     {{"radur", turn_.manifest.name},
                      {"radur_id", setup_.radur_id_text},
                      {"session_id", setup_.session_id_text},
                      {"iteration", call_.iteration}});
    turn_.session.push_message(Message::assistant(reply));
    (void)turn_.save("Failed to save session on convergence hard stop: ");
    fire_loop_end(Json{{"iterations", call_.iteration + 1},
                       {"reason", "tool_only_hard_stop"},
                       {"session_id", setup_.session_id_text},
                       {"is_fork", turn_.opts.is_fork},
                       {"response_length", reply.size()}});
    signal_complete();
    return full_result(std::move(reply));
  }

  std::optional<TurnResult> max_tokens(const llm::CompletionResponse& response) {
    if (convergence_.continue_cut_off_reply(!response.tool_calls.empty())) {
      for (Message m : {Message::assistant(response.text()), Message::user(kPleaseContinue)}) {
        turn_.session.push_message(m);
        working_.messages.push_back(std::move(m));
      }
      core::log::event(Level::Warn, "Max tokens hit, continuing", {{"iteration", call_.iteration}});
      (void)turn_.save("Failed to save session on max tokens continuation: ");
      return std::nullopt;
    }
    const std::string clean = parse_directives(max_tokens_response_text(response)).text;
    std::string reply =
        replace_unrecoverable_tool_call_reply_logged(clean, setup_.radur_id_text, setup_.session_id_text, call_.iteration).value_or(clean);
    turn_.session.push_message(Message::assistant(reply));
    (void)turn_.save("Failed to save session on max continuations: ");
    if (response.tool_calls.empty()) {
      core::log::event(Level::Warn, "Max tokens hit on pure-text response — returning partial (no tool calls to continue)",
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
    if (call_.withheld_text) send(llm::StreamEvent::TextDelta{reply}, "Stream consumer disconnected");
    signal_complete();
    return full_result(std::move(reply));
  }

  TurnResult content_filtered(const llm::CompletionResponse& response) {
    std::string text = response.text();
    std::string reply = core::is_blank(text) ? std::string(kContentFilteredText) : std::move(text);
    core::log::event(Level::Warn, "LLM response blocked by provider safety / content filter",
                     {{"radur", turn_.manifest.name}, {"iteration", call_.iteration}});
    turn_.session.push_message(Message::assistant(reply));
    (void)turn_.save("Failed to save session on content filter: ");
    signal_complete();
    return full_result(std::move(reply));
  }

  // The iteration cap or the per-turn budget stopped the turn.
  TurnResult forced_stop_exit() {
    const bool budget = budget_.exceeded();
    std::string reply =
        budget ? per_turn_budget_reply(budget_.spent_at_stop(), *budget_.limit(), tally_.accumulated_text,
                                       turn_.manifest.workspace)
               : max_iterations_reply(tally_.accumulated_text, setup_.max_iterations, turn_.manifest.workspace);
    turn_.session.push_message(Message::assistant(reply));
    repair_session_before_save(turn_.session, setup_.radur_id_text, "max_iterations");
    (void)turn_.save("Failed to save session on max iterations: ");
    Json payload{{"reason", budget ? "per_turn_budget_exceeded" : "max_iterations_soft_stop"},
                 {"iterations", setup_.max_iterations},
                 {"session_id", setup_.session_id_text},
                 {"is_fork", turn_.opts.is_fork},
                 {"response_length", reply.size()}};
    if (budget) {
      payload["tokens"] = budget_.spent_at_stop();
      payload["limit"] = *budget_.limit();
    }
    fire_loop_end(std::move(payload));
    signal_complete();
    RadurLoopResult result = base_result(std::move(reply));
    result.iterations = setup_.max_iterations;
    return result;
  }

  // ---- tool batches ------------------------------------------------------

  std::optional<TurnResult> tool_batch(const llm::CompletionResponse& response) {
    nudges_.tool_executed = true;
    const std::string text = response.text();
    const std::string_view trimmed = core::trim_white_space(text);
    const bool no_text = trimmed.empty();
    if (!no_text) push_accumulated_text(tally_.accumulated_text, trimmed);
    StagedToolUseTurn staged(response, turn_.session, turn_.in.available_tools, setup_.limits, setup_.artifact_dir);
    ToolBatchOutcome batch;
    bool committed = false;
    const auto& calls = response.tool_calls;
    const bool grouped = turn_.opts.parallel_tools && turn_.opts.parallel_tools->enabled && calls.size() >= 2;
    BatchPlan plan;
    if (grouped) plan = plan_batch_with_mcp(calls, *tools_.get(), *turn_.opts.parallel_tools);
    for (std::size_t i = 0; !grouped && i < calls.size(); ++i) plan.push_back({i});
    turn_.ctx.rationale = no_text ? std::nullopt : std::optional<std::string>(trimmed);
    turn_.ctx.recovered_from_text = call_.text_recovered;
    ToolCallStage stage{turn_.in.tools, turn_.ctx, loop_guard_,
                        LoopGuardTurn{turn_.session, turn_.in.memory, turn_.in.hooks, turn_.manifest.name, setup_.radur_id_text, turn_.opts,
                                      turn_.streaming()}};
    for (const auto& group : plan) {
      IndexedToolCalls executed;
      if (grouped) {
        auto ran = execute_tool_group(calls, group, turn_.opts.parallel_tools->max_concurrent, stage);
        if (!ran) return TurnResult(std::unexpected(std::move(ran.error())));
        executed = std::move(*ran);
      } else {
        auto ran = execute_single_tool_call(calls[group.front()], stage);
        if (!ran) return TurnResult(std::unexpected(std::move(ran.error())));
        executed.emplace_back(group.front(), std::move(*ran));
      }
      std::optional<std::string> failed_tool;
      for (auto& [index, record] : executed) {
        if (record.decision_trace) tally_.decision_traces.push_back(std::move(*record.decision_trace));
        if (record_result(staged, calls[index], std::move(record)) && !failed_tool) failed_tool = calls[index].name;
      }
      if (failed_tool) {
        if (grouped) {
          core::log::event(Level::Warn, "Tool execution failed — skipping remaining tool calls",
                           {{"tool", *failed_tool}});
        }
        std::vector<std::pair<std::string, std::string>> rest;
        for (const auto& c : calls) {
          if (!staged.has_result_for(c.id)) rest.emplace_back(c.id, c.name);
        }
        append_skipped_tool_results(staged.results(), rest, kHardErrorSkipReason);
        break;
      }
      if (turn_.ctx.stop.stop_requested()) break;
      if (auto mid = handle_mid_turn_signal(turn_.in.signals, turn_.manifest.name, turn_.session, working_.messages, staged);
          mid.interrupted) {
        batch += mid.outcome;
        committed = true;
        break;
      }
    }
    if (!committed) {
      staged.pad_missing_results();
      batch += staged.commit(turn_.session, working_.messages);
    }
    (void)turn_.save("Failed to interim-save session: ");
    wait_for_approvals();
    return after_batch(batch, response, no_text);
  }

  // Calls left waiting for a human decision: wait for it in place, then save
  // what the decisions changed.
  void wait_for_approvals() {
    if (!history_has_waiting_approval(turn_.session.messages, working_.messages)) return;
    const auto wait = std::chrono::seconds(std::min<std::uint64_t>(
        turn_.opts.approval_wait_secs.value_or(kDefaultApprovalWait.count()), kMaxApprovalWait.count()));
    wait_for_approval_resolutions(wait, turn_.manifest.name, turn_.session, working_.messages, turn_.in.signals,
                                  turn_.stream, turn_.ctx.stop);
    (void)turn_.save("Failed to save session after in-loop approval wait: ");
  }

  // Records one executed call; answers whether it was a hard error.
  bool record_result(StagedToolUseTurn& staged, const types::ToolCall& call, ExecutedToolCall executed) {
    const types::ToolResult& r = executed.result;
    if (r.owner_notice) {
      tally_.owner_notice = tally_.owner_notice ? fmt::format("{}\n\n{}", *tally_.owner_notice, *r.owner_notice) : *r.owner_notice;
      send(llm::StreamEvent::OwnerNotice{*r.owner_notice}, "Stream consumer disconnected during owner_notice emit");
    }
    if (r.loaded_tool) tools_.load(*r.loaded_tool);
    BudgetedContent content = ToolBudgetEnforcer(setup_.artifact_dir, setup_.limits)
                                  .maybe_persist_result(std::move(executed.model_text), call.id, call.name);
    send(llm::StreamEvent::ToolExecutionResult{call.name, std::string(core::prefix_chars(content.content, kToolResultPreviewChars)),
                                               r.is_error},
         "Stream consumer disconnected — continuing tool loop but will not stream further");
    StagedResult staged_result;
    staged_result.block.tool_use_id = call.id;
    staged_result.block.tool_name = call.name;
    staged_result.block.content = std::move(content.content);
    staged_result.block.is_error = r.is_error;
    staged_result.block.status = r.status;
    staged_result.block.approval_request_id = r.approval_request_id;
    staged_result.spilled = content.spilled;
    const bool hard = is_hard_error(staged_result.block);
    if (r.is_error) {
      core::log::event(Level::Warn, "Tool execution error",
                       {{"radur", turn_.manifest.name},
                        {"radur_id", setup_.radur_id_text},
                        {"session_id", setup_.session_id_text},
                        {"iteration", call_.iteration},
                        {"tool", call.name},
                        {"status", static_cast<int>(r.status)},
                        {"soft", !hard},
                        {"error_preview", log_preview(staged_result.block.content)}});
    }
    staged.append_result(std::move(staged_result));
    return hard;
  }

  // The convergence guards after a committed batch.
  std::optional<TurnResult> after_batch(const ToolBatchOutcome& batch, const llm::CompletionResponse& response,
                                        bool no_text) {
    artifact_note();
    const std::optional<BudgetProjection> near = budget_.next_call_passes(tally_.usage, response.usage);
    const BatchStep step = convergence_.after_batch(batch, no_text, near.has_value());
    const std::string& name = turn_.manifest.name;
    switch (step.verdict) {
      case BatchVerdict::Continue:
        break;
      case BatchVerdict::RepeatedFailures:
        core::log::event(Level::Warn,
                         fmt::format("Tool failures in {} consecutive iterations — exiting {}", step.run,
                                     turn_.streaming() ? "streaming loop" : "loop"),
                         {{"radur", name}, {"consecutive_all_failed", step.run}, {"hard_error_count", batch.hard_errors}});
        fire_loop_end(Json{{"iterations", call_.iteration + 1},
                           {"reason", "tool_failure"},
                           {"error_count", batch.hard_errors},
                           {"consecutive_all_failed", step.run},
                           {"session_id", setup_.session_id_text},
                           {"is_fork", turn_.opts.is_fork}});
        return TurnResult(std::unexpected(CorvexaError::repeated_tool_failures(step.run, batch.hard_errors)));
      case BatchVerdict::BlockStall:
        core::log::event(Level::Warn,
                         "Persistent loop-guard block stall — forcing one tools-stripped completion so the user gets a "
                         "reply (#5979)",
                         {{"radur", name},
                          {"consecutive_block_only", step.run},
                          {"threshold", setup_.convergence.block_stall_after.value_or(0)}});
        break;
      case BatchVerdict::BudgetNear:
        core::log::event(Level::Warn,
                         "Approaching per-turn token budget — forcing one tools-stripped completion so the user gets "
                         "an answer",
                         {{"radur", name}, {"spent", near->spent}, {"limit", *budget_.limit()}, {"estimated_next", near->next}});
        break;
      case BatchVerdict::ToolOnly:
        core::log::event(Level::Warn,
                         "Tool-only loop — forcing one tools-stripped completion so the user gets an answer",
                         {{"radur", name},
                          {"consecutive_tool_only", step.run},
                          {"threshold", setup_.convergence.tool_only_turns}});
        break;
    }
    return std::nullopt;
  }

  // Once per turn: a tool made something the user can open, so the next
  // call offers no tools and asks for the link.
  void artifact_note() {
    if (convergence_.artifact_noted()) return;
    const auto artifacts = harvest_turn_artifacts(
        std::span<const Message>(turn_.session.messages).subspan(std::min(setup_.turn_start_index, turn_.session.messages.size())));
    if (artifacts.empty()) return;
    std::string note =
        "[System] A tool call in this turn created the artifact(s) below. Reply to the user now with the link(s) and "
        "a one-line confirmation. Do not call another tool.\n";
    for (const auto& a : artifacts) note += fmt::format("- {}\n", a);
    Message message = Message::user(std::move(note));
    turn_.session.push_message(message);
    working_.messages.push_back(std::move(message));
    convergence_.note_artifact();
    core::log::event(Level::Warn, "Artifact created — forcing one tools-stripped completion so the user gets the link",
                     {{"radur", turn_.manifest.name}, {"artifact", artifacts.front()}});
  }

  // Borrowed for the turn
  const TurnBorrowed turn_;
  // Fixed at set-up
  const TurnSetup setup_;
  // Across iterations
  WorkingList working_;
  OfferedTools tools_;
  LoopGuard loop_guard_;
  ConvergenceCounters convergence_;
  TurnBudget budget_;
  EndTurnNudges nudges_;
  TurnTally tally_;
  CallInHand call_;
};

// The end of every turn: one exit event with the agent and its outcome.
void record_radur_loop_exit(std::string_view radur_name, const TurnResult& result) {
  const std::string_view outcome = !result ? "error" : result->provider_not_configured ? "not_configured" : "completed";
  core::log::event(Level::Debug, "Radur loop exit", {{"radur", radur_name}, {"outcome", outcome}});
}

// Set-up, then the engine. The stream ends with this call, before the exit
// event is recorded.
TurnResult run_turn(TurnInputs& inputs, const LoopOptions& options, TurnContext& context,
                    std::optional<llm::StreamSender> stream) {
  const TurnBorrowed turn{inputs, *inputs.manifest, *inputs.session, options, context, stream ? &*stream : nullptr};
  std::variant<PreparedTurn, RadurLoopResult> prepared = set_up_turn(turn);
  if (auto* early = std::get_if<RadurLoopResult>(&prepared)) return std::move(*early);
  return TurnEngine(turn, std::move(std::get<PreparedTurn>(prepared))).run();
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
  turn.result = promise.get_future();
  std::optional<llm::StreamSender> tx;
  if (streaming) {
    auto [sender, receiver] = core::bounded_channel<llm::StreamEvent>(kTurnStreamCapacity);
    tx = std::move(sender);
    turn.events = std::move(receiver);
  }
  turn.worker = std::jthread([inputs = std::move(inputs), options = std::move(options), context = std::move(context),
                              tx = std::move(tx), promise = std::move(promise)](std::stop_token stop) mutable {
    context.stop = stop;
    promise.set_value(run_entry(inputs, options, context, std::move(tx)));
  });
  return turn;
}

}  // namespace corvexa::runtime
