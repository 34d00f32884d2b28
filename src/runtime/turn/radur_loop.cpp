#include "runtime/turn/radur_loop.h"

#include <algorithm>
#include <span>
#include <utility>

#include <fmt/core.h>
#include <fmt/ranges.h>

#include "core/log.h"
#include "core/text.h"
#include "core/text_cut.h"
#include "core/time.h"
#include "llm/provider_error_text.h"
#include "runtime/tools/artifact_store.h"
#include "runtime/tools/batch_plan.h"
#include "runtime/turn/forced_stop_replies.h"
#include "runtime/inputs/injection_guard.h"
#include "runtime/turn/llm_messages.h"
#include "runtime/turn/loop_guard.h"
#include "runtime/turn/manifest_metadata.h"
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
#include "runtime/turn/turn_routines.h"
#include "runtime/turn/turn_signals.h"
#include "runtime/turn/user_message.h"
#include "runtime/inputs/web_augment.h"

namespace corvexa::runtime {
namespace {

using core::log::Level;
using types::CorvexaError;
using types::Message;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// The tokens a budget counts: input less cache reads, plus output.
std::uint64_t spent_tokens(const llm::TokenUsage& usage) {
  const std::uint64_t input =
      usage.input_tokens > usage.cache_read_input_tokens ? usage.input_tokens - usage.cache_read_input_tokens : 0;
  return saturating_add(input, usage.output_tokens);
}

// A tool text as it may appear in a log line.
std::string log_preview(std::string_view text) {
  return llm::cap_message(llm::redact_secrets(text), kToolErrorPreviewChars);
}

// The outcome of one model call in either form.
struct CallOutcome {
  llm::CompletionResponse response;
  std::optional<std::string> withheld_text;
};

// One turn. Both forms run this class; `stream_` is set for the streaming one.
class TurnEngine {
 public:
  TurnEngine(TurnInputs& in, const LoopOptions& opts, TurnContext& ctx, std::optional<llm::StreamSender> stream)
      : in_(in), manifest_(*in.manifest), session_(*in.session), opts_(opts), ctx_(ctx), stream_(std::move(stream)) {}

  TurnResult run() {
    if (auto early = set_up()) return std::move(*early);
    for (iteration_ = 0; iteration_ < max_iterations_; ++iteration_) {
      ctx_.iteration = iteration_;
      core::log::event(Level::Debug, streaming() ? "Streaming agent loop iteration" : "Radur loop iteration",
                       {{"iteration", iteration_}});
      if (cancelled()) return cancelled_exit();
      if (auto failed = fit_context()) return std::move(*failed);
      llm::CompletionRequest request = build_request();
      tools_stripped_this_call_ = force_tools_stripped_;
      force_tools_stripped_ = false;
      if (in_.kernel) in_.kernel->touch_heartbeat(radur_id_text_);
      call_started_at_ = core::now_utc();
      auto outcome = call_model(std::move(request));
      if (!outcome) {
        if (ctx_.stop.stop_requested()) return cancelled_exit();
        return model_failure(std::move(outcome.error()));
      }
      if (auto done = after_call(std::move(*outcome))) return std::move(*done);
    }
    return forced_stop_exit();
  }

 private:
  bool streaming() const { return stream_.has_value(); }
  bool saves_suppressed() const { return opts_.is_fork || opts_.incognito; }

  bool cancelled() const {
    if (ctx_.stop.stop_requested()) return true;
    if (opts_.interrupt && opts_.interrupt->is_cancelled()) {
      core::log::event(Level::Debug,
                       streaming() ? "Streaming agent loop interrupted by session cancel signal"
                                   : "Radur loop interrupted by session cancel signal",
                       {{"iteration", iteration_}});
      return true;
    }
    return false;
  }

  // Saves unless the turn must leave no trace; a failure is logged with
  // `what` and handed back for the exits that fail on it.
  std::expected<void, CorvexaError> save(std::string_view what) {
    if (saves_suppressed()) return {};
    auto saved = in_.memory->save_session(session_);
    if (!saved) core::log::event(Level::Warn, fmt::format("{}{}", what, saved.error().display()));
    return saved;
  }

  void send(llm::StreamEvent event, std::string_view gone_warning) {
    if (!stream_) return;
    if (!stream_->send(std::move(event), ctx_.stop)) {
      core::log::event(Level::Warn, gone_warning, {{"radur", manifest_.name}});
    }
  }

  void signal_complete() {
    if (stream_) signal_response_complete(*stream_, ctx_.stop);
  }

  void fire_loop_end(Json payload) {
    fire_hook_best_effort(in_.hooks, {manifest_.name, radur_id_text_, types::HookEvent::RadurLoopEnd,
                                      std::move(payload)});
  }

  RadurLoopResult base_result(std::string reply) const {
    RadurLoopResult result;
    result.response = std::move(reply);
    result.usage = total_usage_;
    result.iterations = iteration_ + 1;
    result.user_message_index = user_message_index_;
    return result;
  }

  RadurLoopResult full_result(std::string reply) const {
    RadurLoopResult result = base_result(std::move(reply));
    result.memories_used = recalled_.memory_texts;
    result.experiment = experiment_.context;
    result.owner_notice = owner_notice_;
    result.last_provider = last_provider_;
    result.last_model = last_model_;
    return result;
  }

  RadurLoopResult empty_result() const {
    RadurLoopResult result;
    result.silent = true;
    result.user_message_index = user_message_index_;
    return result;
  }

  // ---- set-up ------------------------------------------------------------

  std::optional<TurnResult> set_up() {
    core::log::event(Level::Info, streaming() ? "Starting streaming agent loop" : "Starting agent loop",
                     {{"radur", manifest_.name}});
    user_message_index_ = session_.messages.size();
    radur_id_text_ = session_.radur_id.to_string();
    session_id_text_ = session_.id.to_string();
    ctx_.radur_id = radur_id_text_;
    ctx_.session_id = session_id_text_;
    if (!in_.driver->is_configured()) {
      core::log::event(Level::Info,
                       streaming() ? "Skipping streaming agent loop — no LLM provider configured"
                                   : "Skipping agent loop — no LLM provider configured",
                       {{"radur", manifest_.name}});
      RadurLoopResult result = empty_result();
      result.provider_not_configured = true;
      return result;
    }
    sender_user_id_ = in_.sender.user_id;
    sender_channel_ = in_.sender.channel;
    sender_chat_id_ = in_.sender.chat_id;
    sender_account_id_ = in_.sender.account_id;

    stable_prefix_ = stable_prefix_mode_enabled(manifest_);
    experiment_ = select_running_experiment(manifest_, session_, in_.kernel.get(), streaming());
    recall_memories();
    fire_hook_best_effort(in_.hooks, {manifest_.name, radur_id_text_, types::HookEvent::BeforePromptBuild,
                                      Json{{"system_prompt", manifest_.model.system_prompt},
                                           {"user_message", in_.user_message}}});
    const bool memory_tools = std::any_of(in_.available_tools.begin(), in_.available_tools.end(),
                                          [](const auto& t) { return is_memory_guide_tool(t.name); });
    const PromptSetup prompt =
        build_prompt_setup({recalled_.memories, in_.kernel.get(), &experiment_, &manifest_, &session_,
                            opts_.memory_budget_pct, stable_prefix_, streaming(), memory_tools});
    system_prompt_ = prompt.system_prompt;

    const std::optional<std::string> prefix = message_prefix();
    push_user_message(prefix);
    (void)save("Failed to save inbound message: ");
    prepare_messages(prefix.value_or("") + in_.user_message, prompt.memory_section);
    turn_start_index_ = session_.messages.size();
    web_search_augment_messages();

    set_up_limits();
    return std::nullopt;
  }

  // The user message after the PII filter, the injection warning and the
  // image descriptions.
  void push_user_message(const std::optional<std::string>& prefix) {
    const types::PrivacyConfig privacy = in_.privacy ? *in_.privacy : privacy_config(manifest_);
    std::optional<PiiFilter> own_filter;
    if (!in_.pii_filter) own_filter.emplace(privacy.redact_patterns);
    const PiiFilter& pii_filter = in_.pii_filter ? *in_.pii_filter : *own_filter;
    std::optional<std::vector<types::ContentBlock>> blocks;
    if (in_.user_content_blocks && !in_.user_content_blocks->empty()) blocks = *in_.user_content_blocks;
    std::string stored = in_.user_message;
    if (const auto warning = injection_guard::scan_message(in_.user_message)) {
      core::log::event(Level::Warn, "Prompt injection indicators detected in user message",
                       {{"event", "injection_guard"},
                        {"threats", fmt::format("{}", warning->threats)},
                        {"summary", warning->summary},
                        {"radur", manifest_.name}});
      const std::string warning_text = injection_guard::warning_prefix(warning->threats);
      stored = warning_text + stored;
      if (blocks) blocks->insert(blocks->begin(), types::ContentBlock::Text{warning_text, std::nullopt});
    }
    blocks = describe_images_for_text_only_model(std::move(blocks), manifest_, in_.kernel.get(), in_.media, ctx_.stop);
    push_filtered_user_message(session_, stored, std::move(blocks), pii_filter, privacy,
                               prefix ? std::optional<std::string_view>(*prefix) : std::nullopt);
  }

  // Search results for a model that cannot search by itself go first.
  void web_search_augment_messages() {
    WebAugmentInputs web;
    web.user_message = in_.user_message;
    web.driver = in_.driver.get();
    web.history = &session_.messages;
    web.search = in_.web_search;
    web.manifest = &manifest_;
    web.reasoning_echo =
        in_.kernel ? in_.kernel->reasoning_echo_policy_for(manifest_.model.model) : types::ReasoningEchoPolicy::None;
    web.stop = ctx_.stop;
    if (auto results = web_search_augment(web)) {
      llm_messages_.insert(llm_messages_.begin(), Message::user(fmt::format("{}{}", kWebResultsHeading, *results)));
    }
  }

  void recall_memories() {
    const ProactiveStore& store = in_.proactive_memory;
    RecallInputs recall;
    recall.context_engine = in_.context_engine;
    recall.embedding = in_.embedding;
    recall.memory = in_.memory;
    recall.session = &session_;
    recall.user_message = in_.user_message;
    recall.radur_name = manifest_.name;
    recall.peer_id = sender_user_id_;
    recall.sender_channel = sender_channel_;
    // Without a chat scope of its own, a message's channel is its scope.
    recall.chat_scope = in_.sender.chat_scope;
    if (!recall.chat_scope) recall.chat_scope = sender_channel_;
    recall.session_scope = session_recall_scope(manifest_.proactive_memory.session_scoped_recall, session_, store);
    session_scope_ = recall.session_scope;
    recall.retrieve_store = gated_proactive_memory_for_retrieve(manifest_, store);
    recall.receipts_store = gated_proactive_memory_for_receipts(manifest_, store);
    recall.kernel = in_.kernel.get();
    recall.is_fork = opts_.is_fork;
    recall.may_read_own_memory = manifest_.capabilities.allows_own_memory_read();
    recall.stable_prefix_mode = stable_prefix_;
    recall.streaming = streaming();
    recalled_ = setup_recalled_memories(recall);
  }

  // The automation marker followed by the sender's tag, either, or none.
  std::optional<std::string> message_prefix() const {
    const auto marker = build_automation_marker_prefix(sender_channel_);
    const auto sender = build_sender_prefix(in_.sender);
    if (!marker && !sender) return std::nullopt;
    return std::string(marker.value_or("")) + sender.value_or("");
  }

  // The working list of the turn, with the receipts of files the message
  // mentions at its head.
  void prepare_messages(const std::string& model_text, const std::optional<std::string>& memory_section) {
    const std::uint64_t window = resolve_max_history(manifest_, opts_.max_history);
    std::optional<std::string> summary;
    if (session_.compaction_cursor != 0 && in_.memory) {
      if (auto stored = in_.memory->compacted_summary_for_session(session_.radur_id, session_.id)) summary = *stored;
    }
    PreparedMessages prepared =
        prepare_llm_messages(manifest_, session_, model_text, memory_section, window, summary);
    log_repair_stats(manifest_, session_, prepared.stats);
    llm_messages_ = std::move(prepared.messages);
    injections_ = std::move(prepared.injections);
    user_message_index_ = prepared.turn_start_index;
    if (recalled_.receipts_section) {
      Message receipts = Message::user("[File receipts — files you may have already read]\n" + *recalled_.receipts_section);
      llm_messages_.insert(llm_messages_.begin(), receipts);
      injections_.head.insert(injections_.head.begin(), std::move(receipts));
    }
  }

  // What the turn's tool calls read of it.
  void fill_tool_call_context() {
    ctx_.radur_name = manifest_.name;
    ctx_.hooks = in_.hooks;
    ctx_.kernel = in_.kernel.get();
    ctx_.context_engine = in_.context_engine;
    ctx_.step_emit = opts_.step_emit;
    ctx_.fork_allowed_tools = opts_.fork_allowed_tools;
    ctx_.is_fork = opts_.is_fork;
    ctx_.incognito = opts_.incognito;
    ctx_.streaming = streaming();
    ctx_.context_window_tokens = context_window_;
  }

  void set_up_limits() {
    if (manifest_.autonomous) {
      max_iterations_ = manifest_.autonomous->max_iterations;
      block_stall_degrade_after_ = manifest_.autonomous->block_stall_degrade_after;
    } else {
      max_iterations_ = opts_.max_iterations.value_or(kDefaultMaxIterations);
      block_stall_degrade_after_ = kDefaultBlockStallDegradeAfter;
    }
    context_window_ = resolve_effective_context_window(manifest_.model.context_window, in_.context_window_tokens);
    limits_ = opts_.tool_results.value_or(ToolResultLimits{});
    harness_ = opts_.harness.value_or(HarnessSettings{});
    if (harness_.convergence_tool_only_turns == 0) harness_.convergence_tool_only_turns = kDefaultConvergenceToolOnlyTurns;
    artifact_dir_ = in_.artifact_dir.empty() ? default_artifact_storage_dir() : in_.artifact_dir;
    ctx_.tool_results = limits_;
    ctx_.canvas = opts_.canvas.value_or(CanvasSettings{});
    request_model_ = strip_provider_prefix(manifest_.model.model, manifest_.model.provider);
    timeout_secs_ = request_timeout();
    loop_guard_.emplace(LoopGuardConfig::for_turn(max_iterations_));
    if (opts_.compaction) compaction_config_ = CompactionConfig::from_toml_with_overrides(*opts_.compaction, std::nullopt);
    compressor_ = ContextCompressor(opts_.compaction);
    tools_cache_.emplace(in_.available_tools, loaded_tools_, lazy_tools_enabled(manifest_));
    last_context_tokens_ = estimate_token_count(llm_messages_, system_prompt_, *offered_tools());
    if (in_.context_engine) in_.context_engine->update_model(request_model_, context_window_);
    fill_tool_call_context();
  }

  // The tools of the next request, shared with the cache.
  llm::SharedList<types::ToolDefinition> offered_tools() const {
    return tools_cache_->get(in_.available_tools, loaded_tools_);
  }

  // ---- context upkeep ----------------------------------------------------

  // Keeps the working list inside the window; a failed assembly ends the turn.
  std::optional<TurnResult> fit_context() {
    std::expected<RecoveryStage, types::CorvexaError> stage = kRecoveryNone;
    if (!in_.context_engine) {
      const std::optional<ContextCompression> compression =
          in_.driver ? std::optional<ContextCompression>(ContextCompression{compressor_, *in_.driver, request_model_})
                     : std::nullopt;
      stage = fit_context_without_engine(llm_messages_, system_prompt_, *offered_tools(), context_window_,
                                         compression ? &*compression : nullptr);
    } else if (in_.memory) {
      const auto policy = in_.kernel ? in_.kernel->reasoning_echo_policy_for(manifest_.model.model)
                                     : types::ReasoningEchoPolicy{};
      ContextStep step{{in_.context_engine, in_.driver, request_model_, context_window_, compaction_config_, policy},
                       last_context_tokens_,
                       iteration_,
                       streaming()};
      stage = keep_context_in_window(step, session_, llm_messages_, user_message_index_, injections_, *in_.memory,
                                     overflow_compacted_, system_prompt_, *offered_tools());
    }
    if (!stage) return TurnResult(std::unexpected(std::move(stage.error())));
    if (*stage == kRecoveryNone) return std::nullopt;
    const bool final_stage = *stage == kRecoveryFinalError;
    if (!streaming()) {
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

  // "timeout_secs" from the metadata; else ten minutes when a browser tool is
  // offered (pages are slow); else none.
  std::optional<std::uint64_t> request_timeout() const {
    if (auto secs = metadata_unsigned(manifest_, "timeout_secs")) return secs;
    const bool browser = std::any_of(in_.available_tools.begin(), in_.available_tools.end(), [](const auto& t) {
      return t.name.starts_with("browser_") || t.name.starts_with("playwright_");
    });
    return browser ? std::optional<std::uint64_t>(600) : std::nullopt;
  }

  // ---- request and model call -------------------------------------------

  llm::CompletionRequest build_request() const {
    llm::CompletionRequest r;
    r.model = request_model_;
    std::vector<Message> messages = llm_messages_;
    if (in_.kernel && in_.kernel->vision_support_for(request_model_) == VisionSupport::Unsupported) {
      messages = redact_images_for_text_only(std::move(messages), request_model_);
    }
    r.messages = std::move(messages);
    if (!force_tools_stripped_) r.tools = offered_tools();
    const types::ModelConfig& m = manifest_.model;
    r.sampling = m.sampling.settled(kDefaultMaxTokens, kDefaultTemperature);
    r.thinking = manifest_.thinking;
    r.response_format = manifest_.response_format;
    if (!m.extra_params.empty()) {
      Json extra = Json::object();
      for (const auto& [key, value] : m.extra_params) extra[key] = value;
      r.extra_params = std::move(extra);
    }
    r.system = system_prompt_;
    r.image_roots = in_.image_roots;
    r.timeout_secs = timeout_secs_;
    r.radur_id = radur_id_text_;
    r.session_id = session_id_text_;
    r.step_id = std::to_string(iteration_);
    r.sender_user_id = sender_user_id_;
    r.sender_channel = sender_channel_;
    r.sender_chat_id = sender_chat_id_;
    r.sender_account_id = sender_account_id_;
    apply_prompt_cache(r, in_.prompt_cache, manifest_, streaming());
    if (in_.kernel) r.reasoning_echo_policy = in_.kernel->reasoning_echo_policy_for(request_model_);
    return r;
  }

  ModelCallTarget target() const {
    return {circuit_key(manifest_.model.provider, manifest_.model.base_url, manifest_.model.api_key_env), in_.cooldown,
            ctx_.stop, in_.backoff_unit};
  }

  std::expected<CallOutcome, CorvexaError> call_model(llm::CompletionRequest request) {
    if (stream_) {
      auto streamed = stream_with_retry(*in_.driver, std::move(request), *stream_, target());
      if (!streamed) return std::unexpected(std::move(streamed.error()));
      return CallOutcome{std::move(streamed->response), std::move(streamed->withheld_text)};
    }
    auto called = call_with_retry(*in_.driver, std::move(request), target());
    if (!called) return std::unexpected(std::move(called.error()));
    return CallOutcome{std::move(called->response), std::nullopt};
  }

  // A failed model call ends the turn with its error. The streaming form
  // leaves an opaque note in the session, so the user sees why the reply
  // stopped; the raw provider text stays in the log.
  TurnResult model_failure(CorvexaError error) {
    if (!streaming()) return std::unexpected(std::move(error));
    const std::string text = error.display();
    if (text.find("timed out") != std::string::npos) {
      std::string last = "unknown";
      if (const auto at = text.find("last: "); at != std::string::npos) {
        const auto from = at + 6;
        last = text.substr(from, text.find(')', from) - from);
      }
      session_.push_message(Message::assistant(fmt::format(
          "[System: your previous task timed out while doing: {}. The user's request could not be completed. Any "
          "partial output was already sent to the user.]",
          last)));
      repair_session_before_save(session_, radur_id_text_, "streaming_timeout");
      (void)save("Failed to persist timeout note to session: ");
    } else {
      core::log::event(Level::Warn,
                       "Provider failed on the streaming path — the session gets an opaque note, and this line is the "
                       "only place the raw provider error appears",
                       {{"event", "provider_failure_note"}, {"radur", manifest_.name}, {"error", text}});
      session_.push_message(Message::assistant(kProviderFailureNote));
      repair_session_before_save(session_, radur_id_text_, "streaming_provider_error");
      (void)save("Failed to persist provider-error note to session: ");
    }
    return std::unexpected(std::move(error));
  }

  // Whatever the turn committed so far is kept: the session is saved once
  // more, then the empty silent result is returned.
  TurnResult cancelled_exit() {
    (void)save("Failed to save session on cancel: ");
    return empty_result();
  }

  // ---- after a successful call ------------------------------------------

  std::optional<TurnResult> after_call(CallOutcome outcome) {
    llm::CompletionResponse& response = outcome.response;
    withheld_text_ = std::move(outcome.withheld_text);
    accumulate_token_usage(total_usage_, response.usage);
    last_context_tokens_ = response.usage.input_tokens != 0
                               ? response.usage.input_tokens
                               : estimate_token_count(llm_messages_, system_prompt_, *offered_tools());
    const std::string text = response.text();
    if (budget_exceeded_now() && !(tools_stripped_this_call_ && !core::is_blank(text))) {
      return forced_stop_exit();
    }
    StepEmit::emit_span(opts_.step_emit.get(), session_id_text_, manifest_.model.model, call_started_at_,
                        response.usage.input_tokens, response.usage.output_tokens);
    if (iteration_ > 0) {
      StepEmit::emit_span(opts_.step_emit.get(), session_id_text_, "thinking", call_started_at_, std::nullopt,
                          std::nullopt);
    }
    if (response.provider) last_provider_ = response.provider;
    strip_images();
    synthesize_reasoning_only_answer(response);
    promote_text_tool_calls(response);
    if (tools_stripped_this_call_ && convergence_pending_) {
      convergence_pending_ = false;
      if (core::is_blank(response.text())) return convergence_hard_stop();
    }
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
    if (!harness_.synthesize_thinking_only || !response.tool_calls.empty() || !core::is_blank(response.text())) return;
    if (auto synthesized = synthesize_thinking_text(response)) {
      response.content.push_back(types::ContentBlock::Text{std::move(*synthesized), std::nullopt});
      response.text_synthesized_from_thinking = true;
    }
  }

  // Tool calls the model wrote as text run as if it had issued them; the
  // markup itself never reaches the user.
  void promote_text_tool_calls(llm::CompletionResponse& response) {
    text_recovered_ = false;
    if (tools_stripped_this_call_ || response.text_synthesized_from_thinking || !response.tool_calls.empty()) return;
    if (response.stop_reason != llm::StopReason::EndTurn && response.stop_reason != llm::StopReason::StopSequence) {
      return;
    }
    std::vector<types::ToolCall> calls = recover_text_tool_calls(response.text(), *offered_tools());
    if (calls.empty()) return;
    core::log::event(Level::Info,
                     streaming() ? "Recovered text-based tool calls (streaming) → promoting to ToolUse"
                                 : "Recovered text-based tool calls → promoting to ToolUse",
                     {{"count", calls.size()}});
    response.content.clear();
    for (const auto& call : calls) {
      response.content.push_back(types::ContentBlock::ToolUse{call.id, call.name, call.input, std::nullopt});
    }
    response.tool_calls = std::move(calls);
    response.stop_reason = llm::StopReason::ToolUse;
    text_recovered_ = true;
  }

  bool budget_exceeded_now() {
    if (!opts_.per_turn_token_budget) return false;
    const std::uint64_t spent = spent_tokens(total_usage_);
    if (spent <= *opts_.per_turn_token_budget) return false;
    budget_exceeded_ = true;
    budget_spent_ = spent;
    return true;
  }

  // Images were seen once; later requests carry a note instead of the data.
  void strip_images() {
    for (Message& m : llm_messages_) (void)m.content.strip_images();
    bool changed = false;
    for (Message& m : session_.messages) changed = m.content.strip_images() || changed;
    if (changed) session_.mark_messages_changed();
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
                        {"radur", manifest_.name},
                        {"reason", display_name(reason)},
                        {"source", streaming() ? "radur_loop.streaming" : "radur_loop.non_streaming"}});
      core::log::event(Level::Debug,
                       streaming() ? "Radur chose NO_REPLY/silent (streaming) — silent completion"
                                   : "Radur chose NO_REPLY/silent — silent completion",
                       {{"radur", manifest_.name}});
      return no_reply_exit(std::move(parsed.directives));
    }
    if (no_calls && is_cascade_leak(reply)) {
      core::log::event(Level::Warn,
                       streaming() ? "Cascade scaffolding leak detected (streaming, 2+ structural markers in text-only "
                                     "EndTurn) — dropping as silent"
                                   : "Cascade scaffolding leak detected (2+ structural markers in text-only EndTurn) — "
                                     "dropping as silent",
                       {{"radur", manifest_.name}, {"text_len", core::char_count(reply)}});
      return no_reply_exit(std::move(parsed.directives));
    }
    if (no_calls && is_progress_text_leak(reply)) {
      core::log::event(Level::Warn,
                       streaming() ? "Progress-text leak detected (streaming, ellipsis-terminated short reply without "
                                     "tool_use) — dropping as silent"
                                   : "Progress-text leak detected (ellipsis-terminated short reply without tool_use) — "
                                     "dropping as silent",
                       {{"radur", manifest_.name}, {"text_len", core::char_count(reply)}});
      return no_reply_exit(std::move(parsed.directives));
    }
    const llm::SharedList<types::ToolDefinition> offered = offered_tools();
    const std::vector<types::ToolDefinition>& tools = *offered;
    EndTurnRetryInput input{reply,          tools,          in_.user_message, &response, tool_executed_this_turn_,
                            hallucination_nudged_, action_nudged_, opts_.silent_allowed};
    switch (classify_end_turn_retry(input)) {
      case EndTurnRetry::EmptyReply:
      case EndTurnRetry::EmptySilentFailure:
        return empty_response(response);
      case EndTurnRetry::EmptySilentAllowed:
        core::log::event(Level::Info,
                         streaming() ? "Non-silent empty response (streaming) — treating as no reply"
                                     : "Non-silent empty response — treating as no reply",
                         {{"radur", manifest_.name}, {"iteration", iteration_}});
        return no_reply_exit(std::move(parsed.directives));
      case EndTurnRetry::HallucinatedAction:
        hallucination_nudged_ = true;
        core::log::event(Level::Info,
                         streaming() ? "Detected hallucinated action (streaming) — agent claimed action without tool "
                                       "calls, retrying"
                                     : "Detected hallucinated action — agent claimed action without tool calls, retrying",
                         {{"radur", manifest_.name}, {"iteration", iteration_}});
        nudge_in_working_list(reply, kHallucinatedActionNudge);
        return std::nullopt;
      case EndTurnRetry::ActionIntent:
        action_nudged_ = true;
        core::log::event(Level::Info,
                         streaming() ? "User requested action but LLM responded without tool calls (streaming) — "
                                       "nudging retry"
                                     : "User requested action but LLM responded without tool calls — nudging retry",
                         {{"radur", manifest_.name}, {"iteration", iteration_}});
        nudge_in_working_list(reply, kActionIntentNudge);
        return std::nullopt;
      case EndTurnRetry::Accept:
        break;
    }
    std::string candidate;
    if (tools_stripped_this_call_ && is_markup_only_tool_call_reply(reply)) {
      const bool first = !escape_hatch_retried_;
      core::log::event(Level::Warn,
                       first ? "Escape-hatch failed — escalating to one explicit prose retry"
                             : "Escape-hatch failed twice — delivering informative failure reply",
                       {{"radur", manifest_.name},
                        {"radur_id", radur_id_text_},
                        {"session_id", session_id_text_},
                        {"iteration", iteration_},
                        {"raw_len", reply.size()},
                        {"raw_truncated", redact_and_truncate_for_log(reply, kRawReplyLogBytes)},
                        {"reason", first ? "markup-only reply after forced tools-stripped completion"
                                         : "markup-only reply persisted after prose retry"}});
      if (first) {
        escape_hatch_retried_ = true;
        nudge_in_working_list(reply, kMarkupOnlyProseRetry);
        force_tools_stripped_ = true;
        return std::nullopt;
      }
      candidate = std::string(kMarkupOnlyFailureReply);
    } else {
      candidate = replace_unrecoverable_tool_call_reply_logged(reply, radur_id_text_, session_id_text_, iteration_)
                      .value_or(reply);
    }
    // Text the relay held back never reached the consumer: show the reply.
    if (withheld_text_) send(llm::StreamEvent::TextDelta{candidate}, "Stream consumer disconnected");
    std::string final_text = finalize_end_turn_text(
        std::move(candidate), tool_executed_this_turn_, manifest_.name, iteration_, total_usage_, llm_messages_.size(),
        streaming() ? "Empty response from LLM (streaming) — guard activated"
                    : "Empty response from LLM — guard activated",
        accumulated_text_);
    if (handle_end_turn_signal(in_.signals, manifest_.name, session_, llm_messages_, final_text)) return std::nullopt;
    final_text_ = final_text;
    signal_complete();
    return finalize_successful_end_turn(std::move(final_text), std::move(parsed.directives));
  }

  // The answer and a nudge, for the next call only; the session never sees
  // them.
  void nudge_in_working_list(const std::string& answer, std::string_view nudge) {
    llm_messages_.push_back(Message::assistant(answer));
    llm_messages_.push_back(Message::user(nudge));
  }

  TurnResult finalize_successful_end_turn(std::string final_text, ReplyDirectives directives) {
    FinalizeContext context;
    context.manifest = &manifest_;
    context.session = &session_;
    context.memory = in_.memory;
    context.embedder = in_.embedding;
    context.after_turn = in_.context_engine_after_turn;
    context.phase = in_.phase;
    context.proactive_memorize =
        gated_proactive_memory_for_memorize(manifest_, in_.proactive_memory,
                                            in_.proactive_memory ? in_.proactive_memory->config()
                                                                 : types::ProactiveMemoryConfig{});
    context.spawn = in_.spawn_detached;
    context.hooks = in_.hooks;
    context.radur_id = radur_id_text_;
    context.user_message = in_.user_message;
    context.llm_messages = &llm_messages_;
    context.sender_user_id = sender_user_id_;
    context.chat_scope = in_.sender.chat_scope;
    if (!context.chat_scope) context.chat_scope = sender_channel_;
    context.session_scope = session_scope_;
    context.options = &opts_;
    context.streaming = streaming();
    context.settlement = in_.settlement;
    FinalizeEndTurnResultData data;
    data.final_text = std::move(final_text);
    data.decision_traces = decision_traces_;
    data.memories_used = recalled_.memory_texts;
    data.directives = std::move(directives);
    data.owner_notice = owner_notice_;
    data.last_provider = last_provider_;
    data.last_model = last_model_;
    data.usage = total_usage_;
    data.turn_start_index = user_message_index_;
    data.iteration = iteration_;
    TurnResult result = runtime::finalize_successful_end_turn(context, std::move(data));
    if (result) result->experiment = experiment_.context;
    return result;
  }

  // The turn ends without a reply. The message goes through the session's
  // push so that holders of an older copy see the history changed.
  TurnResult no_reply_exit(ReplyDirectives directives) {
    session_.push_message(Message::assistant(opts_.silent_allowed ? kNoReplyMarker : kNoReplyApology));
    if (auto saved = save("Failed to save session: "); !saved) {
      return std::unexpected(as_memory_error(std::move(saved.error())));
    }
    return build_turn_end_result(opts_.silent_allowed, total_usage_, iteration_ + 1, std::move(directives),
                                 decision_traces_, recalled_.memory_texts, user_message_index_);
  }

  TurnResult empty_response(const llm::CompletionResponse& response) {
    core::log::event(Level::Warn,
                     streaming() ? "Empty response (streaming) — one cheap nudge or explicit honest stop"
                                 : "Empty response — one cheap nudge or explicit honest stop",
                     {{"radur", manifest_.name},
                      {"iteration", iteration_},
                      {"input_tokens", response.usage.input_tokens},
                      {"output_tokens", response.usage.output_tokens},
                      {"silent_failure", response.usage.input_tokens == 0 && response.usage.output_tokens == 0}});
    if (harness_.empty_content_nudge) {
      if (auto nudged = nudge_call()) {
        accumulate_token_usage(total_usage_, nudged->usage);
        if (budget_exceeded_now()) return forced_stop_exit();
        std::string text = nudged->text();
        if (!core::is_blank(text) && nudged->tool_calls.empty()) {
          session_.push_message(Message::assistant(text));
          (void)save("Failed to save session after empty-content nudge: ");
          signal_complete();
          return full_result(std::move(text));
        }
      }
    }
    session_.push_message(Message::assistant(kHonestStopText));
    (void)save("Failed to save session on empty-content honest stop: ");
    signal_complete();
    return full_result(std::string(kHonestStopText));
  }

  // One extra call with only "Continue and finish your answer."; nothing
  // when it fails.
  std::optional<llm::CompletionResponse> nudge_call() {
    llm::CompletionRequest r;
    r.model = request_model_;
    r.messages = std::vector<Message>{Message::user(kContinueNudge)};
    r.sampling.max_tokens = manifest_.model.sampling.max_tokens.value_or(kDefaultMaxTokens);
    r.radur_id = radur_id_text_;
    r.session_id = session_id_text_;
    r.step_id = std::to_string(iteration_);
    r.stop = ctx_.stop;
    if (stream_) {
      auto streamed = stream_with_retry(*in_.driver, std::move(r), *stream_, target());
      if (!streamed) return std::nullopt;
      return std::move(streamed->response);
    }
    auto permit = llm_concurrency_permit();
    if (!permit) return std::nullopt;
    auto answered = in_.driver->complete(std::move(r));
    if (!answered) return std::nullopt;
    return std::move(*answered);
  }

  std::optional<ModelCallPermits::Permit> llm_concurrency_permit() {
    return llm_concurrency().acquire(ctx_.stop);
  }

  TurnResult convergence_hard_stop() {
    const auto artifacts = harvest_turn_artifacts(
        std::span<const Message>(session_.messages).subspan(std::min(turn_start_index_, session_.messages.size())));
    std::string reply = convergence_hard_stop_reply_with_artifacts(accumulated_text_, artifacts, manifest_.workspace);
    core::log::event(Level::Warn,
                     streaming() ? "Tool-only loop hard-stopped after one forced tools-stripped completion (streaming)"
                                 : "Tool-only loop hard-stopped after one forced tools-stripped completion",
                     {{"radur", manifest_.name},
                      {"radur_id", radur_id_text_},
                      {"session_id", session_id_text_},
                      {"iteration", iteration_}});
    session_.push_message(Message::assistant(reply));
    (void)save("Failed to save session on convergence hard stop: ");
    fire_loop_end(Json{{"iterations", iteration_ + 1},
                       {"reason", "tool_only_hard_stop"},
                       {"session_id", session_id_text_},
                       {"is_fork", opts_.is_fork},
                       {"response_length", reply.size()}});
    signal_complete();
    return full_result(std::move(reply));
  }

  std::optional<TurnResult> max_tokens(const llm::CompletionResponse& response) {
    ++consecutive_max_tokens_;
    if (consecutive_max_tokens_ <= kMaxTokensContinuations && !response.tool_calls.empty()) {
      for (Message m : {Message::assistant(response.text()), Message::user(kPleaseContinue)}) {
        session_.push_message(m);
        llm_messages_.push_back(std::move(m));
      }
      core::log::event(Level::Warn, "Max tokens hit, continuing", {{"iteration", iteration_}});
      (void)save("Failed to save session on max tokens continuation: ");
      return std::nullopt;
    }
    const std::string clean = parse_directives(max_tokens_response_text(response)).text;
    std::string reply =
        replace_unrecoverable_tool_call_reply_logged(clean, radur_id_text_, session_id_text_, iteration_).value_or(clean);
    session_.push_message(Message::assistant(reply));
    (void)save("Failed to save session on max continuations: ");
    if (response.tool_calls.empty()) {
      core::log::event(Level::Warn, "Max tokens hit on pure-text response — returning partial (no tool calls to continue)",
                       {{"iteration", iteration_},
                        {"consecutive_max_tokens", consecutive_max_tokens_},
                        {"text_len", reply.size()}});
    } else {
      core::log::event(Level::Warn, "Max continuations reached, returning partial response",
                       {{"iteration", iteration_}, {"consecutive_max_tokens", consecutive_max_tokens_}});
    }
    fire_loop_end(Json{{"iterations", iteration_ + 1},
                       {"reason", "max_continuations"},
                       {"session_id", session_id_text_},
                       {"is_fork", opts_.is_fork}});
    if (withheld_text_) send(llm::StreamEvent::TextDelta{reply}, "Stream consumer disconnected");
    signal_complete();
    return full_result(std::move(reply));
  }

  TurnResult content_filtered(const llm::CompletionResponse& response) {
    std::string text = response.text();
    std::string reply = core::is_blank(text) ? std::string(kContentFilteredText) : std::move(text);
    core::log::event(Level::Warn, "LLM response blocked by provider safety / content filter",
                     {{"radur", manifest_.name}, {"iteration", iteration_}});
    session_.push_message(Message::assistant(reply));
    (void)save("Failed to save session on content filter: ");
    signal_complete();
    return full_result(std::move(reply));
  }

  // The iteration cap or the per-turn budget stopped the turn.
  TurnResult forced_stop_exit() {
    const bool budget = budget_exceeded_;
    std::string reply =
        budget ? per_turn_budget_reply(budget_spent_, *opts_.per_turn_token_budget, accumulated_text_,
                                       manifest_.workspace)
               : max_iterations_reply(accumulated_text_, max_iterations_, manifest_.workspace);
    session_.push_message(Message::assistant(reply));
    repair_session_before_save(session_, radur_id_text_, "max_iterations");
    (void)save("Failed to save session on max iterations: ");
    Json payload{{"reason", budget ? "per_turn_budget_exceeded" : "max_iterations_soft_stop"},
                 {"iterations", max_iterations_},
                 {"session_id", session_id_text_},
                 {"is_fork", opts_.is_fork},
                 {"response_length", reply.size()}};
    if (budget) {
      payload["tokens"] = budget_spent_;
      payload["limit"] = *opts_.per_turn_token_budget;
    }
    fire_loop_end(std::move(payload));
    signal_complete();
    RadurLoopResult result = base_result(std::move(reply));
    result.iterations = max_iterations_;
    return result;
  }

  // ---- tool batches ------------------------------------------------------

  std::optional<TurnResult> tool_batch(const llm::CompletionResponse& response) {
    consecutive_max_tokens_ = 0;
    tool_executed_this_turn_ = true;
    const std::string text = response.text();
    const std::string_view trimmed = core::trim_white_space(text);
    const bool no_text = trimmed.empty();
    if (!no_text) push_accumulated_text(accumulated_text_, trimmed);
    StagedToolUseTurn staged(response, session_, in_.available_tools, limits_, artifact_dir_);
    ToolBatchOutcome batch;
    bool committed = false;
    const auto& calls = response.tool_calls;
    const bool grouped = opts_.parallel_tools && opts_.parallel_tools->enabled && calls.size() >= 2;
    BatchPlan plan;
    if (grouped) plan = plan_batch_with_mcp(calls, *offered_tools(), *opts_.parallel_tools);
    for (std::size_t i = 0; !grouped && i < calls.size(); ++i) plan.push_back({i});
    ctx_.rationale = no_text ? std::nullopt : std::optional<std::string>(trimmed);
    ctx_.recovered_from_text = text_recovered_;
    ToolCallStage stage{in_.tools, ctx_, *loop_guard_,
                        LoopGuardTurn{session_, in_.memory, in_.hooks, manifest_.name, radur_id_text_, opts_,
                                      streaming()}};
    for (const auto& group : plan) {
      IndexedToolCalls executed;
      if (grouped) {
        auto ran = execute_tool_group(calls, group, opts_.parallel_tools->max_concurrent, stage);
        if (!ran) return TurnResult(std::unexpected(std::move(ran.error())));
        executed = std::move(*ran);
      } else {
        auto ran = execute_single_tool_call(calls[group.front()], stage);
        if (!ran) return TurnResult(std::unexpected(std::move(ran.error())));
        executed.emplace_back(group.front(), std::move(*ran));
      }
      std::optional<std::string> failed_tool;
      for (auto& [index, record] : executed) {
        if (record.decision_trace) decision_traces_.push_back(std::move(*record.decision_trace));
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
      if (ctx_.stop.stop_requested()) break;
      if (auto mid = handle_mid_turn_signal(in_.signals, manifest_.name, session_, llm_messages_, staged);
          mid.interrupted) {
        batch += mid.outcome;
        committed = true;
        break;
      }
    }
    if (!committed) {
      staged.pad_missing_results();
      batch += staged.commit(session_, llm_messages_);
    }
    (void)save("Failed to interim-save session: ");
    wait_for_approvals();
    return after_batch(batch, response, no_text);
  }

  // Calls left waiting for a human decision: wait for it in place, then save
  // what the decisions changed.
  void wait_for_approvals() {
    if (!history_has_waiting_approval(session_.messages, llm_messages_)) return;
    const auto wait = std::chrono::seconds(std::min<std::uint64_t>(
        opts_.approval_wait_secs.value_or(kDefaultApprovalWait.count()), kMaxApprovalWait.count()));
    wait_for_approval_resolutions(wait, manifest_.name, session_, llm_messages_, in_.signals,
                                  stream_ ? &*stream_ : nullptr, ctx_.stop);
    (void)save("Failed to save session after in-loop approval wait: ");
  }

  // Records one executed call; answers whether it was a hard error.
  bool record_result(StagedToolUseTurn& staged, const types::ToolCall& call, ExecutedToolCall executed) {
    const types::ToolResult& r = executed.result;
    if (r.owner_notice) {
      owner_notice_ = owner_notice_ ? fmt::format("{}\n\n{}", *owner_notice_, *r.owner_notice) : *r.owner_notice;
      send(llm::StreamEvent::OwnerNotice{*r.owner_notice}, "Stream consumer disconnected during owner_notice emit");
    }
    if (r.loaded_tool && std::none_of(loaded_tools_.begin(), loaded_tools_.end(),
                                      [&](const auto& t) { return t.name == r.loaded_tool->name; })) {
      loaded_tools_.push_back(*r.loaded_tool);
    }
    BudgetedContent content = ToolBudgetEnforcer(artifact_dir_, limits_)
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
                       {{"radur", manifest_.name},
                        {"radur_id", radur_id_text_},
                        {"session_id", session_id_text_},
                        {"iteration", iteration_},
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
    if (batch.hard_errors > 0 && batch.successes == 0) {
      ++consecutive_all_failed_;
    } else {
      consecutive_all_failed_ = 0;
    }
    if (batch.hard_errors > 0 && consecutive_all_failed_ >= kAllFailedLimit) {
      core::log::event(Level::Warn,
                       fmt::format("Tool failures in {} consecutive iterations — exiting {}", consecutive_all_failed_,
                                   streaming() ? "streaming loop" : "loop"),
                       {{"radur", manifest_.name},
                        {"consecutive_all_failed", consecutive_all_failed_},
                        {"hard_error_count", batch.hard_errors}});
      fire_loop_end(Json{{"iterations", iteration_ + 1},
                         {"reason", "tool_failure"},
                         {"error_count", batch.hard_errors},
                         {"consecutive_all_failed", consecutive_all_failed_},
                         {"session_id", session_id_text_},
                         {"is_fork", opts_.is_fork}});
      return TurnResult(
          std::unexpected(CorvexaError::repeated_tool_failures(consecutive_all_failed_, batch.hard_errors)));
    }
    if (batch.hard_errors == 0 && batch.successes == 0 && batch.soft_errors > 0 && no_text) {
      ++consecutive_block_only_;
    } else {
      consecutive_block_only_ = 0;
    }
    if (block_stall_degrade_after_ && *block_stall_degrade_after_ > 0 &&
        consecutive_block_only_ >= *block_stall_degrade_after_ && !force_tools_stripped_) {
      core::log::event(Level::Warn,
                       "Persistent loop-guard block stall — forcing one tools-stripped completion so the user gets a "
                       "reply (#5979)",
                       {{"radur", manifest_.name},
                        {"consecutive_block_only", consecutive_block_only_},
                        {"threshold", *block_stall_degrade_after_}});
      force_tools_stripped_ = true;
      consecutive_block_only_ = 0;
    }
    consecutive_tool_only_ = no_text ? consecutive_tool_only_ + 1 : 0;
    if (force_tools_stripped_) return std::nullopt;
    if (opts_.per_turn_token_budget && *opts_.per_turn_token_budget > 0) {
      const std::uint64_t spent = spent_tokens(total_usage_);
      const std::uint64_t next = std::max(spent_tokens(response.usage), kMinNextCallEstimate);
      if (saturating_add(spent, next) > *opts_.per_turn_token_budget) {
        core::log::event(Level::Warn,
                         "Approaching per-turn token budget — forcing one tools-stripped completion so the user gets "
                         "an answer",
                         {{"radur", manifest_.name},
                          {"spent", spent},
                          {"limit", *opts_.per_turn_token_budget},
                          {"estimated_next", next}});
        force_convergence();
        return std::nullopt;
      }
    }
    if (consecutive_tool_only_ >= harness_.convergence_tool_only_turns) {
      core::log::event(Level::Warn, "Tool-only loop — forcing one tools-stripped completion so the user gets an answer",
                       {{"radur", manifest_.name},
                        {"consecutive_tool_only", consecutive_tool_only_},
                        {"threshold", harness_.convergence_tool_only_turns}});
      force_convergence();
    }
    return std::nullopt;
  }

  void force_convergence() {
    force_tools_stripped_ = true;
    convergence_pending_ = true;
    consecutive_tool_only_ = 0;
  }

  // Once per turn: a tool made something the user can open, so the next
  // call offers no tools and asks for the link.
  void artifact_note() {
    if (artifact_nudged_) return;
    const auto artifacts = harvest_turn_artifacts(
        std::span<const Message>(session_.messages).subspan(std::min(turn_start_index_, session_.messages.size())));
    if (artifacts.empty()) return;
    std::string note =
        "[System] A tool call in this turn created the artifact(s) below. Reply to the user now with the link(s) and "
        "a one-line confirmation. Do not call another tool.\n";
    for (const auto& a : artifacts) note += fmt::format("- {}\n", a);
    Message message = Message::user(std::move(note));
    session_.push_message(message);
    llm_messages_.push_back(std::move(message));
    force_tools_stripped_ = true;
    consecutive_tool_only_ = 0;
    convergence_pending_ = true;
    artifact_nudged_ = true;
    core::log::event(Level::Warn, "Artifact created — forcing one tools-stripped completion so the user gets the link",
                     {{"radur", manifest_.name}, {"artifact", artifacts.front()}});
  }

  // Borrowed for the turn
  TurnInputs& in_;
  const types::RadurManifest& manifest_;
  memory::Session& session_;
  const LoopOptions& opts_;
  TurnContext& ctx_;
  std::optional<llm::StreamSender> stream_;

  // Fixed at set-up
  std::string radur_id_text_;
  std::string session_id_text_;
  std::optional<std::string> sender_user_id_, sender_channel_, sender_chat_id_, sender_account_id_;
  std::string system_prompt_;
  bool stable_prefix_ = false;
  ExperimentSelection experiment_;
  RecalledMemories recalled_;
  std::optional<std::string> session_scope_;  // the recall scope, reused by fact extraction
  std::optional<CompactionConfig> compaction_config_;
  ContextCompressor compressor_{std::nullopt};  // for a turn without a context engine
  // Resolving is caching: the const request builder may refresh it.
  mutable std::optional<ResolvedToolsCache> tools_cache_;
  std::string request_model_;
  std::optional<std::uint64_t> timeout_secs_;
  std::uint32_t max_iterations_ = kDefaultMaxIterations;
  std::optional<std::uint32_t> block_stall_degrade_after_;
  std::uint64_t context_window_ = 0;
  ToolResultLimits limits_;
  HarnessSettings harness_;
  std::filesystem::path artifact_dir_;
  std::size_t turn_start_index_ = 0;
  std::optional<LoopGuard> loop_guard_;

  // Across iterations
  std::vector<Message> llm_messages_;
  TurnInjections injections_;
  std::size_t user_message_index_ = 0;
  std::uint64_t last_context_tokens_ = 0;
  bool overflow_compacted_ = false;
  std::uint32_t iteration_ = 0;
  llm::TokenUsage total_usage_;
  std::optional<std::string> last_provider_, last_model_;
  std::string accumulated_text_;
  std::optional<std::string> owner_notice_;
  std::vector<types::ToolDefinition> loaded_tools_;
  std::optional<std::string> withheld_text_;
  core::Timestamp call_started_at_{};
  std::uint32_t consecutive_max_tokens_ = 0;
  std::uint32_t consecutive_tool_only_ = 0;
  std::uint32_t consecutive_block_only_ = 0;
  std::uint32_t consecutive_all_failed_ = 0;
  bool force_tools_stripped_ = false;
  bool tools_stripped_this_call_ = false;
  bool convergence_pending_ = false;
  bool artifact_nudged_ = false;
  bool budget_exceeded_ = false;
  std::uint64_t budget_spent_ = 0;
  // End of turn: the nudges and the escape hatch are spent once per turn.
  bool tool_executed_this_turn_ = false;
  bool hallucination_nudged_ = false;
  bool action_nudged_ = false;
  bool escape_hatch_retried_ = false;
  bool text_recovered_ = false;
  std::optional<std::string> final_text_;
  std::vector<types::DecisionTrace> decision_traces_;
};

// The end of every turn: one exit event with the agent and its outcome.
void record_radur_loop_exit(std::string_view radur_name, const TurnResult& result) {
  const std::string_view outcome = !result ? "error" : result->provider_not_configured ? "not_configured" : "completed";
  core::log::event(Level::Debug, "Radur loop exit", {{"radur", radur_name}, {"outcome", outcome}});
}

TurnResult run_entry(TurnInputs& inputs, const LoopOptions& options, TurnContext& context,
                     std::optional<llm::StreamSender> stream) {
  const std::string name = inputs.manifest->name;
  TurnResult result = TurnEngine(inputs, options, context, std::move(stream)).run();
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
