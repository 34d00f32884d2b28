#include "runtime/turn/engine/turn_setup.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <fmt/ranges.h>

#include "core/log.h"
#include "runtime/context/gateway_compression.h"
#include "runtime/context/token_estimate.h"
#include "runtime/inputs/injection_guard.h"
#include "runtime/inputs/web_augment.h"
#include "runtime/prompt/prompt_builder.h"
#include "runtime/tools/workspace/artifact_store.h"
#include "runtime/turn/llm_messages.h"
#include "runtime/turn/manifest_metadata.h"
#include "runtime/turn/turn_routines.h"
#include "runtime/turn/user_message.h"

namespace corvexa::runtime::turn::engine {
namespace {

using core::log::Level;
using types::Message;

TurnSender sender_with_scope(const TurnSender& typed) {
  TurnSender sender = typed;
  // Without a chat scope of its own, a message's channel is its scope.
  if (!sender.chat_scope) sender.chat_scope = sender.channel;
  return sender;
}

// "timeout_secs" from the metadata; else ten minutes when a browser tool is
// offered (pages are slow); else none.
std::optional<std::uint64_t> request_timeout(const TurnBorrowed& turn) {
  if (auto secs = metadata_unsigned(turn.manifest, "timeout_secs")) return secs;
  const auto& tools = turn.in.available_tools;
  const bool browser = std::any_of(tools.begin(), tools.end(), [](const auto& t) {
    return t.name.starts_with("browser_") || t.name.starts_with("playwright_");
  });
  return browser ? std::optional<std::uint64_t>(600) : std::nullopt;
}

// The memories recalled for the message; the recall scope is kept in
// `setup` for fact extraction.
void recall_memories(const TurnBorrowed& turn, bool stable_prefix, TurnSetup& setup) {
  const recall::ProactiveStore& store = turn.in.proactive_memory;
  recall::RecallInputs recall;
  recall.context_engine = turn.in.context_engine;
  recall.embedding = turn.in.embedding;
  recall.memory = turn.in.memory;
  recall.session = &turn.session;
  recall.user_message = turn.in.user_message;
  recall.radur_name = turn.manifest.name;
  recall.peer_id = setup.sender.user_id;
  recall.sender_channel = setup.sender.channel;
  recall.chat_scope = setup.sender.chat_scope;
  recall.session_scope =
      recall::session_recall_scope(turn.manifest.proactive_memory.session_scoped_recall, turn.session, store);
  setup.session_scope = recall.session_scope;
  recall.retrieve_store = recall::gated_proactive_memory_for_retrieve(turn.manifest, store);
  recall.receipts_store = recall::gated_proactive_memory_for_receipts(turn.manifest, store);
  recall.kernel = turn.in.kernel.get();
  recall.is_fork = turn.opts.is_fork;
  recall.may_read_own_memory = turn.manifest.capabilities.allows_own_memory_read();
  recall.stable_prefix_mode = stable_prefix;
  recall.streaming = turn.streaming();
  setup.recalled = recall::setup_recalled_memories(recall);
}

// The automation marker followed by the sender's tag, either, or none.
std::optional<std::string> message_prefix(const TurnBorrowed& turn, const TurnSender& sender) {
  const auto marker = build_automation_marker_prefix(sender.channel);
  const auto tag = build_sender_prefix(turn.in.sender);
  if (!marker && !tag) return std::nullopt;
  return std::string(marker.value_or("")) + tag.value_or("");
}

// The user message after the PII filter, the injection warning and the
// image descriptions.
void push_user_message(const TurnBorrowed& turn, const std::optional<std::string>& prefix) {
  const TurnInputs& in = turn.in;
  const types::PrivacyConfig privacy = in.privacy ? *in.privacy : privacy_config(turn.manifest);
  std::optional<inputs::PiiFilter> own_filter;
  if (!in.pii_filter) own_filter.emplace(privacy.redact_patterns);
  const inputs::PiiFilter& pii_filter = in.pii_filter ? *in.pii_filter : *own_filter;
  std::optional<std::vector<types::ContentBlock>> blocks;
  if (in.user_content_blocks && !in.user_content_blocks->empty()) blocks = *in.user_content_blocks;
  std::string stored = in.user_message;
  if (const auto warning = inputs::injection_guard::scan_message(in.user_message)) {
    core::log::event(Level::Warn, "Prompt injection indicators detected in user message",
                     {{"event", "injection_guard"},
                      {"threats", fmt::format("{}", warning->threats)},
                      {"summary", warning->summary},
                      {"radur", turn.manifest.name}});
    const std::string warning_text = inputs::injection_guard::warning_prefix(warning->threats);
    stored = warning_text + stored;
    if (blocks) blocks->insert(blocks->begin(), types::ContentBlock::Text{warning_text, std::nullopt});
  }
  blocks =
      inputs::describe_images_for_text_only_model(std::move(blocks), turn.manifest, in.kernel.get(), in.media, turn.ctx.stop);
  push_filtered_user_message(turn.session, stored, std::move(blocks), pii_filter, privacy,
                             prefix ? std::optional<std::string_view>(*prefix) : std::nullopt);
}

// The working list of the turn, with the receipts of files the message
// mentions at its head.
WorkingList prepare_messages(const TurnBorrowed& turn, const recall::RecalledMemories& recalled, const std::string& model_text,
                             const std::optional<std::string>& memory_section) {
  const std::uint64_t window = resolve_max_history(turn.manifest, turn.opts.max_history);
  std::optional<std::string> summary;
  if (turn.session.compaction_cursor != 0 && turn.in.memory) {
    if (auto stored = turn.in.memory->compacted_summary_for_session(turn.session.radur_id, turn.session.id)) {
      summary = *stored;
    }
  }
  PreparedMessages prepared =
      prepare_llm_messages(turn.manifest, turn.session, model_text, memory_section, window, summary);
  log_repair_stats(turn.manifest, turn.session, prepared.stats);
  WorkingList working;
  working.messages = std::move(prepared.messages);
  working.injections = std::move(prepared.injections);
  working.user_message_index = prepared.turn_start_index;
  if (recalled.receipts_section) {
    Message receipts =
        Message::user("[File receipts — files you may have already read]\n" + *recalled.receipts_section);
    working.messages.insert(working.messages.begin(), receipts);
    working.injections.head.insert(working.injections.head.begin(), std::move(receipts));
  }
  return working;
}

// Search results for a model that cannot search by itself go first.
void web_search_augment_messages(const TurnBorrowed& turn, std::vector<Message>& messages) {
  inputs::WebAugmentInputs web;
  web.user_message = turn.in.user_message;
  web.driver = turn.in.driver.get();
  web.history = &turn.session.messages;
  web.search = turn.in.web_search;
  web.manifest = &turn.manifest;
  web.reasoning_echo = turn.in.kernel ? turn.in.kernel->reasoning_echo_policy_for(turn.manifest.model.model)
                                      : types::ReasoningEchoPolicy::None;
  web.stop = turn.ctx.stop;
  if (auto results = inputs::web_search_augment(web)) {
    messages.insert(messages.begin(), Message::user(fmt::format("{}{}", inputs::kWebResultsHeading, *results)));
  }
}

// The iteration cap, the window, the tool-result limits and the request's
// model; the turn's tool calls read the limits through the context.
void set_up_limits(const TurnBorrowed& turn, TurnSetup& setup) {
  const types::RadurManifest& manifest = turn.manifest;
  const LoopOptions& opts = turn.opts;
  if (manifest.autonomous) {
    setup.max_iterations = manifest.autonomous->max_iterations;
    setup.convergence.block_stall_after = manifest.autonomous->block_stall_degrade_after;
  } else {
    setup.max_iterations = opts.max_iterations.value_or(kDefaultMaxIterations);
    setup.convergence.block_stall_after = kDefaultBlockStallDegradeAfter;
  }
  setup.context_window = resolve_effective_context_window(manifest.model.context_window, turn.in.context_window_tokens);
  setup.limits = opts.tool_results.value_or(ToolResultLimits{});
  setup.harness = opts.harness.value_or(HarnessSettings{});
  if (setup.harness.convergence_tool_only_turns == 0) {
    setup.harness.convergence_tool_only_turns = kDefaultConvergenceToolOnlyTurns;
  }
  setup.convergence.tool_only_turns = setup.harness.convergence_tool_only_turns;
  setup.artifact_dir = turn.in.artifact_dir.empty() ? tools::workspace::default_artifact_storage_dir() : turn.in.artifact_dir;
  turn.ctx.tool_results = setup.limits;
  turn.ctx.canvas = opts.canvas.value_or(CanvasSettings{});
  setup.request_model = strip_provider_prefix(manifest.model.model, manifest.model.provider);
  setup.timeout_secs = request_timeout(turn);
  if (opts.compaction) {
    setup.compaction_config = context::CompactionConfig::from_toml_with_overrides(*opts.compaction, std::nullopt);
  }
  setup.compressor = context::ContextCompressor(opts.compaction);
}

// What the turn's tool calls read of it.
void fill_tool_call_context(const TurnBorrowed& turn, const TurnSetup& setup) {
  TurnContext& ctx = turn.ctx;
  ctx.radur_name = turn.manifest.name;
  ctx.hooks = turn.in.hooks;
  ctx.kernel = turn.in.kernel.get();
  ctx.context_engine = turn.in.context_engine;
  ctx.step_emit = turn.opts.step_emit;
  ctx.fork_allowed_tools = turn.opts.fork_allowed_tools;
  ctx.is_fork = turn.opts.is_fork;
  ctx.incognito = turn.opts.incognito;
  ctx.streaming = turn.streaming();
  ctx.context_window_tokens = setup.context_window;
}

// The safety-net pass over a history that outgrew the window between
// turns. It sees only the messages the turn still sends in full: the prefix
// a non-destructive compaction shadows is the transcript that compaction
// promised to keep, and the model never sees it.
void gateway_compress(const TurnBorrowed& turn) {
  const auto& config = turn.opts.gateway_compression;
  const auto window = turn.in.context_window_tokens;
  if (!config || !window || *window == 0) return;
  auto& messages = turn.session.messages;
  const std::size_t cursor = std::min(turn.session.compaction_cursor, messages.size());
  std::vector<Message> live(std::make_move_iterator(messages.begin() + static_cast<std::ptrdiff_t>(cursor)),
                            std::make_move_iterator(messages.end()));
  messages.resize(cursor);
  const auto clamped = static_cast<std::uint32_t>(std::min<std::uint64_t>(*window, UINT32_MAX));
  const context::GatewayCompressionStats stats = context::apply_if_needed(live, clamped, *config);
  messages.insert(messages.end(), std::make_move_iterator(live.begin()), std::make_move_iterator(live.end()));
  if (stats.pruned()) {
    ++turn.session.messages_generation;
    core::log::event(Level::Info,
                     turn.streaming() ? "Gateway compression pruned session before streaming loop (#4972)"
                                      : "Gateway compression pruned session before agent loop (#4972)",
                     {{"radur", turn.manifest.name},
                      {"session_id", turn.session.id.to_string()},
                      {"tokens_before", stats.tokens_before},
                      {"tokens_after", stats.tokens_after},
                      {"tool_results_stubbed", stats.tool_results_stubbed},
                      {"tool_result_bytes_elided", stats.tool_result_bytes_elided},
                      {"messages_dropped", stats.messages_dropped}});
  } else if (stats.fired) {
    core::log::event(Level::Warn, "Gateway compression fired but could not prune (entirely pinned?)",
                     {{"radur", turn.manifest.name},
                      {"session_id", turn.session.id.to_string()},
                      {"tokens_before", stats.tokens_before}});
  }
}

// The silent result of a turn that never reached a model.
RadurLoopResult not_configured_result(std::size_t user_message_index) {
  RadurLoopResult result;
  result.silent = true;
  result.user_message_index = user_message_index;
  result.provider_not_configured = true;
  return result;
}

}  // namespace

std::expected<void, types::CorvexaError> TurnBorrowed::save(std::string_view what) const {
  if (saves_suppressed()) return {};
  auto saved = in.memory->save_session(session);
  if (!saved) core::log::event(Level::Warn, fmt::format("{}{}", what, saved.error().display()));
  return saved;
}

std::variant<PreparedTurn, RadurLoopResult> set_up_turn(const TurnBorrowed& turn) {
  const types::RadurManifest& manifest = turn.manifest;
  TurnInputs& in = turn.in;
  const bool streaming = turn.streaming();
  core::log::event(Level::Info, streaming ? "Starting streaming agent loop" : "Starting agent loop",
                   {{"radur", manifest.name}});
  TurnSetup setup;
  setup.radur_id_text = turn.session.radur_id.to_string();
  setup.session_id_text = turn.session.id.to_string();
  turn.ctx.radur_id = setup.radur_id_text;
  turn.ctx.session_id = setup.session_id_text;
  if (!in.driver->is_configured()) {
    core::log::event(Level::Info,
                     streaming ? "Skipping streaming agent loop — no LLM provider configured"
                               : "Skipping agent loop — no LLM provider configured",
                     {{"radur", manifest.name}});
    return not_configured_result(turn.session.messages.size());
  }
  gateway_compress(turn);
  setup.sender = sender_with_scope(in.sender);

  const bool stable_prefix = stable_prefix_mode_enabled(manifest);
  setup.experiment = select_running_experiment(manifest, turn.session, in.kernel.get(), streaming);
  recall_memories(turn, stable_prefix, setup);
  fire_hook_best_effort(in.hooks,
                        {manifest.name, setup.radur_id_text, types::HookEvent::BeforePromptBuild,
                         Json{{"system_prompt", manifest.model.system_prompt}, {"user_message", in.user_message}}});
  const bool memory_tools = std::any_of(in.available_tools.begin(), in.available_tools.end(),
                                        [](const auto& t) { return prompt::is_memory_guide_tool(t.name); });
  const PromptSetup prompt =
      build_prompt_setup({setup.recalled.memories, in.kernel.get(), &setup.experiment, &manifest, &turn.session,
                          turn.opts.memory_budget_pct, stable_prefix, streaming, memory_tools});
  setup.system_prompt = prompt.system_prompt;

  const std::optional<std::string> prefix = message_prefix(turn, setup.sender);
  push_user_message(turn, prefix);
  (void)turn.save("Failed to save inbound message: ");
  WorkingList working =
      prepare_messages(turn, setup.recalled, prefix.value_or("") + in.user_message, prompt.memory_section);
  setup.turn_start_index = turn.session.messages.size();
  web_search_augment_messages(turn, working.messages);

  set_up_limits(turn, setup);
  OfferedTools tools(in.available_tools, lazy_tools_enabled(manifest));
  working.last_context_tokens = context::estimate_token_count(working.messages, setup.system_prompt, *tools.get());
  if (in.context_engine) in.context_engine->update_model(setup.request_model, setup.context_window);
  fill_tool_call_context(turn, setup);
  return PreparedTurn{std::move(setup), std::move(working), std::move(tools)};
}

}  // namespace corvexa::runtime::turn::engine
