#pragma once

// The proactive memory store's turn hooks. Before a turn: the agent's
// memories that bear on the user's message and may be seen in the turn's chat
// and session, and the receipts of the files the message names. After a
// turn: the facts the extractor finds in the conversation, each added as a
// new memory, merged into a similar one (keeping the replaced text in its
// version history) or skipped as a duplicate, then the agent trimmed to its
// memory cap and the extracted relations stored in its knowledge graph.
//
// Before a recall (and a search) the store's hourly upkeep runs
// (proactive_upkeep.h); every tenth memorize call of an agent then folds its
// duplicate memories, in the after-turn task and never two at once for one
// agent. Similar memories for the add decision are found by keywords.
//
// Threading: safe from any thread at once. The configuration is a copy taken
// at construction (the kernel makes one per turn from its live snapshot); the
// stores are cheap handles over one connection pool.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "memory/db/connection_pool.h"
#include "memory/knowledge/knowledge_store.h"
#include "memory/knowledge/proactive_memory_store.h"
#include "memory/knowledge/semantic_store.h"
#include "types/memory/memory_extractor.h"
#include "types/memory/proactive_memory_contracts.h"

namespace corvexa::memory {

// Similar memories looked up for one candidate: without and with an active
// chat or session scope (the scope filters remove some), and the most handed
// to the decision.
inline constexpr std::size_t kSimilarLookupLimit = 5;
inline constexpr std::size_t kScopedSimilarLookupLimit = 20;
inline constexpr std::size_t kMaxDecisionCandidates = 5;
// Keywords of a candidate searched at most.
inline constexpr std::size_t kMaxLookupKeywords = 4;
// The recall of a scoped turn fetches at least this many candidates.
inline constexpr std::size_t kMinScopedRetrieveCandidates = 50;
// The trigger of a memorize call that was switched off.
inline constexpr std::string_view kMemorizeDisabledTrigger = "auto_memorize_disabled";

// The outcome of storing one candidate: nothing stored (a duplicate), or the
// candidate as given with the decision and, for an update that contradicts
// the old text, the conflict.
struct AddOutcome {
  bool stored = false;
  types::MemoryItem candidate;
  types::MemoryAction action;
  std::optional<types::MemoryConflict> conflict;
};

// The keywords a similar memory is looked up by: the white-space tokens of
// `content`, lower-cased, longer than 2 bytes and not stop words, each once,
// longest first (first appearance among equal lengths), at most
// kMaxLookupKeywords.
std::vector<std::string> lookup_keywords(std::string_view content);

// The conflict an update makes when the new text shares little with the old
// (word similarity below 0.3) and says it changed ("no longer", "moved to",
// ...); none otherwise or when either text is empty.
std::optional<types::MemoryConflict> detect_memory_conflict(std::string_view old_content,
                                                            std::string_view new_content, std::string_view id);

class ProactiveTurnHooks final : public types::ProactiveMemoryHooks {
 public:
  // With `embedding`, recall ranks memories by meaning against the embedded
  // query and added memories carry their vector; a failed embedding is
  // logged and that call goes by text, as it does without one.
  // With `upkeep` (the substrate's), reads run the hourly maintenance and
  // memorize calls are counted toward consolidation.
  ProactiveTurnHooks(std::shared_ptr<ConnectionPool> pool, KnowledgeStore knowledge, SemanticStore semantic,
                     types::ProactiveMemoryConfig config, std::shared_ptr<const types::MemoryExtractor> extractor,
                     std::shared_ptr<types::EmbeddingDriver> embedding = nullptr,
                     std::shared_ptr<ProactiveUpkeep> upkeep = nullptr);

  // Extracts from `messages` and stores each candidate that passes the
  // category and confidence filters, stamped "auto_memorize" and with the
  // chat scope (when not empty) and the trimmed session scope (when not
  // blank). Switched off or an empty conversation: the disabled result. A
  // malformed owner id or an extraction error is returned; a failing
  // candidate or eviction is logged and skipped.
  std::expected<types::ExtractionResult, types::CorvexaError> auto_memorize(
      std::span<const Json> messages, std::string_view owner_id, std::optional<std::string_view> peer_id,
      std::optional<std::string_view> chat_scope, std::optional<std::string_view> session_scope) override;

  // At most `max_retrieve` of the owner's memories matching `query` (file
  // receipts never), visible in the active chat and session scopes; a scoped
  // call fetches more candidates for the filters to remove. Empty when
  // switched off.
  std::expected<std::vector<types::MemoryItem>, types::CorvexaError> auto_retrieve(
      std::string_view owner_id, std::string_view query, std::optional<std::string_view> peer_id,
      std::optional<std::string_view> chat_scope, std::optional<std::string_view> session_scope) override;

  types::ProactiveMemoryConfig config() const override { return receipts_.config(); }

  std::expected<std::vector<types::FileReceipt>, types::CorvexaError> recall_file_receipts(
      std::string_view owner_id, std::span<const std::string> mentioned_paths, std::string_view query,
      std::size_t max, std::optional<std::string_view> peer_id, std::optional<std::string_view> chat_scope,
      std::optional<std::string_view> session_scope) override;

  // Stores one candidate of `radur`: finds up to kMaxDecisionCandidates
  // similar memories (by keyword, within the turn's scopes), lets the
  // extractor decide, then adds a row, rewrites the chosen one or does
  // nothing.
  std::expected<AddOutcome, types::CorvexaError> add_with_decision(const types::MemoryItem& candidate,
                                                                   const types::RadurId& radur,
                                                                   std::optional<std::string_view> peer_id,
                                                                   std::optional<std::string_view> chat_scope,
                                                                   std::optional<std::string_view> session_scope) const;

  // Writes what the extractor finds in `conversation` as memories of the
  // agent `radur_id`, whatever the turn-time switches say: each candidate
  // goes through add_with_decision (no peer, chat or session scope), then the
  // agent is trimmed to its cap and the extracted relations are stored. The
  // candidates that were added or merged, in the extractor's order; empty at
  // once for an empty conversation, and empty (relations not stored either)
  // when the extractor found nothing. An agent id that is not a UUID, an
  // extraction error, a failing candidate (later ones are not tried; earlier
  // rows stay) and a failing eviction are errors.
  std::expected<std::vector<types::MemoryItem>, types::CorvexaError> add(std::string_view radur_id,
                                                                         std::span<const Json> conversation) const;

  // Up to `limit` memories of the agent `radur_id` for `query`, in recall
  // order: by meaning when the query embeds, with `floor`, or else the
  // configured `min_similarity`, dropping what scores below it; else (also
  // after a failed embedding, which is logged) by keywords. Each counts as
  // accessed. Without a `floor`, an answer short of `limit` gains one more
  // agent-level item of category "knowledge_graph" holding the graph context
  // of the query (ProactiveMemoryStore::graph_context), when there is one.
  // The hourly maintenance runs first. An agent id that is not a UUID is an
  // error.
  std::expected<std::vector<types::MemoryItem>, types::CorvexaError> search(std::string_view radur_id,
                                                                            std::string_view query, std::size_t limit,
                                                                            std::optional<float> floor) const;

  // Soft-deletes the agent's least valuable memories beyond
  // `max_memories_per_radur` (0: no cap): raw dialogue first, then lowest
  // confidence, then oldest.
  std::expected<void, types::CorvexaError> evict_if_over_cap(const types::RadurId& radur) const;

 private:
  // Constant after construction.
  const std::shared_ptr<ConnectionPool> pool_;
  const SemanticStore semantic_;
  const ProactiveMemoryStore receipts_;  // file receipts and relations
  const std::shared_ptr<const types::MemoryExtractor> extractor_;
  const std::shared_ptr<types::EmbeddingDriver> embedding_;  // may be null

  // Folds the agent's duplicates unless a consolidation of it runs already;
  // the outcome is only logged.
  void consolidate_after_memorize(std::string_view radur_id) const;
  // The vector of `text`, or none without a driver or when it fails (logged).
  std::optional<std::vector<float>> embed(std::string_view text) const;
  // Up to `limit` memories passing `filter` for `query`, by meaning when it
  // embeds, else by text; each counts as accessed.
  std::expected<std::vector<types::MemoryFragment>, types::CorvexaError> recall_by_meaning(
      std::string_view query, std::size_t limit, const types::MemoryFilter& filter) const;
};

}  // namespace corvexa::memory
