/*
 * Connects memory recall, history repair and compaction in one engine whose settings are fixed at
 * construction. A user message goes through ingest to recall, which picks a text or vector query;
 * a failure there ends as a warning and an empty list. Before a request, assemble edits the
 * caller's history in place: overflow recovery, then repairs, then the context guard. Both
 * compaction entry points meet in compact_with_config, which wraps the messages in a temporary
 * session for the compactor. The methods share the stored configuration, memory and embedding
 * driver without replacing them.
 */
#include "runtime/context/default_context_engine.h"

#include <utility>

#include <fmt/core.h>

#include "core/log.h"
#include "runtime/context/compactor.h"
#include "runtime/context/context_budget.h"
#include "runtime/context/context_overflow.h"
#include "runtime/context/session_repair.h"

namespace corvexa::runtime::context {
namespace {

using core::log::Level;
using types::MemoryFragment;

// The window is assigned after the conversion, so the engine's own context_window_tokens wins over
// any value that the compaction section or the defaults produced.
CompactionConfig derive_compaction_config(const ContextEngineConfig& config) {
  CompactionConfig c = config.compaction ? CompactionConfig::from_toml_with_overrides(*config.compaction, std::nullopt)
                                         : CompactionConfig{};
  c.context_window_tokens = config.context_window_tokens;
  return c;
}

// Takes the result by value so that the fragments can be moved out. An error becomes a warning
// plus an empty list, so the caller cannot tell a failed query from one without matches.
std::vector<MemoryFragment> recalled_or_empty(std::expected<std::vector<MemoryFragment>, types::CorvexaError> result,
                                              std::string_view failure_prefix) {
  if (result) return std::move(*result);
  core::log::event(Level::Warn, fmt::format("{}{}", failure_prefix, result.error().display()));
  return {};
}

}  // namespace

// derive_compaction_config reads config_, not the parameter, which has been moved from by then.
// Members are initialised in declaration order, so config_ must stay declared before
// compaction_config_.
DefaultContextEngine::DefaultContextEngine(ContextEngineConfig config, std::shared_ptr<memory::MemorySubstrate> memory,
                                           std::shared_ptr<types::EmbeddingDriver> embedding_driver)
    : config_(std::move(config)),
      memory_(std::move(memory)),
      embedding_driver_(std::move(embedding_driver)),
      compaction_config_(derive_compaction_config(config_)) {}

std::expected<void, types::CorvexaError> DefaultContextEngine::bootstrap(const ContextEngineConfig& /*config*/) {
  core::log::event(Level::Debug, "DefaultContextEngine bootstrapped",
                   {{"context_window", config_.context_window_tokens}, {"stable_prefix", config_.stable_prefix_mode}});
  return {};
}

std::vector<MemoryFragment> DefaultContextEngine::recall(types::RadurId radur_id, std::string_view user_message,
                                                         std::optional<std::string_view> peer_id) const {
  if (!memory_) return {};
  types::MemoryFilter filter = types::MemoryFilter::radur(radur_id);
  if (peer_id) filter.peer_id = std::string(*peer_id);
  const std::size_t limit = config_.max_recall_results;
  if (!embedding_driver_) {
    return recalled_or_empty(memory_->recall(user_message, limit, filter), "ContextEngine: memory recall failed: ");
  }
  auto vector = embedding_driver_->embed_one(user_message);
  // A failed embedding still leaves the message text usable, so the same limit and filter go into
  // a text query.
  if (!vector) {
    core::log::event(Level::Warn, fmt::format("ContextEngine: embedding recall failed, falling back to text: {}",
                                              vector.error().display()));
    return recalled_or_empty(memory_->recall(user_message, limit, filter), "ContextEngine: text recall failed: ");
  }
  core::log::event(Level::Debug, fmt::format("ContextEngine: vector recall (dims={})", vector->size()));
  // A failed vector recall is not retried by text: the store already failed
  // once for this query.
  return recalled_or_empty(
      memory_->recall_with_embedding(user_message, limit, filter, std::span<const float>(*vector)),
      "ContextEngine: vector recall query failed: ");
}

// Succeeds on both paths, since recall turns its failures into an empty list. In stable prefix
// mode neither the embedding driver nor the memory store is called.
std::expected<IngestResult, types::CorvexaError> DefaultContextEngine::ingest(
    types::RadurId radur_id, std::string_view user_message, std::optional<std::string_view> peer_id) {
  if (config_.stable_prefix_mode) return IngestResult{};
  return IngestResult{recall(radur_id, user_message, peer_id)};
}

std::expected<AssembleResult, types::CorvexaError> DefaultContextEngine::assemble(
    types::RadurId /*radur_id*/, std::vector<types::Message>& messages, std::string_view system_prompt,
    const std::vector<types::ToolDefinition>& tools, std::uint64_t context_window_tokens) {
  const OverflowRecovery recovery = recover_from_overflow(messages, system_prompt, tools, context_window_tokens);
  if (recovery.stage != kRecoveryNone) {
    // The final stage does not end the call: the history is still repaired and guarded, and the
    // caller learns of the failure from the stage in AssembleResult, not from an error.
    if (recovery.stage == kRecoveryFinalError) {
      core::log::event(Level::Warn, "ContextEngine: overflow unrecoverable \u2014 suggest /reset or /compact");
    }
    // Shortening a history can part a tool call from its result, so this repair comes before the
    // opening turn is looked at.
    messages = validate_and_repair_with_stats(messages).messages;
    // The trimmed list is held in a separate vector so that it can be thrown away. If no user turn
    // is left in it, the repaired history stays in place instead.
    std::vector<types::Message> candidate = ensure_starts_with_user(messages);
    const bool has_user = std::any_of(candidate.begin(), candidate.end(),
                                      [](const types::Message& m) { return m.role == types::Role::User; });
    if (has_user) {
      messages = std::move(candidate);
    } else if (candidate.size() < messages.size()) {
      core::log::event(Level::Warn, "ContextEngine: leading-user repair left no user turn \u2014 keeping history as-is",
                       {{"kept", messages.size()}});
    }
  } else if (has_orphaned_tool_results(messages)) {
    core::log::event(Level::Warn,
                     "ContextEngine: history carries orphaned tool results \u2014 repairing before the request");
    messages = validate_and_repair_with_stats(messages).messages;
  }
  // Runs last on both paths, so the budget is applied to the list as the repairs left it.
  apply_context_guard(messages, ContextBudget{static_cast<std::size_t>(context_window_tokens), kToolCharsPerToken});
  return AssembleResult{recovery.stage};
}

std::expected<CompactionResult, types::CorvexaError> DefaultContextEngine::compact(
    types::RadurId radur_id, const std::vector<types::Message>& messages, std::shared_ptr<llm::LlmDriver> driver,
    std::string_view model, std::uint64_t context_window_tokens, types::ReasoningEchoPolicy policy) {
  return compact_with_config(radur_id, messages, std::move(driver), model, context_window_tokens, policy,
                             std::nullopt);
}

std::expected<CompactionResult, types::CorvexaError> DefaultContextEngine::compact_with_config(
    types::RadurId radur_id, const std::vector<types::Message>& messages, std::shared_ptr<llm::LlmDriver> driver,
    std::string_view model, std::uint64_t context_window_tokens, types::ReasoningEchoPolicy policy,
    const std::optional<CompactionConfig>& config) {
  // The driver is dereferenced for compact_session below, so a null one has to become an error
  // first.
  if (!driver) return std::unexpected(types::CorvexaError::internal("compaction needs a model driver"));
  // An override replaces the stored settings as a whole; fields are not merged. The window of this
  // call then wins over either, so settings saying 200000 with an argument of 32000 compact for
  // 32000.
  CompactionConfig settings = config.value_or(compaction_config_);
  settings.context_window_tokens = context_window_tokens;
  // A throw-away session that is never stored: compaction reads only its messages.
  memory::Session session;
  session.id = types::SessionId::random();
  session.radur_id = radur_id;
  session.messages = messages;
  session.context_window_tokens = context_window_tokens;
  return compact_session(*driver, model, session, settings, policy);
}

std::expected<void, types::CorvexaError> DefaultContextEngine::after_turn(types::RadurId,
                                                                         const std::vector<types::Message>&) {
  return {};
}

std::string DefaultContextEngine::truncate_tool_result(std::string_view content, std::uint64_t context_window_tokens) {
  return truncate_tool_result_dynamic(content, static_cast<std::size_t>(context_window_tokens), kToolCharsPerToken);
}

std::unique_ptr<ContextEngine> make_default_context_engine(ContextEngineConfig config,
                                                           std::shared_ptr<memory::MemorySubstrate> memory,
                                                           std::shared_ptr<types::EmbeddingDriver> embedding_driver) {
  return std::make_unique<DefaultContextEngine>(std::move(config), std::move(memory), std::move(embedding_driver));
}

}  // namespace corvexa::runtime::context
