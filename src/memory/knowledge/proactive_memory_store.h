#pragma once

// The proactive memory store: what the kernel keeps for an agent around its
// turns. Here: the relation path (triples handed in by the API or an
// extractor become entities and relations of the agent's knowledge graph),
// file receipts (file_receipts.h: the files an agent read, kept as memories
// of the semantic store and recalled for the files a message names) and the
// removal of one memory. The turn hooks (proactive_turn_hooks.h) and the
// memory browser (memory_browse.h) hold the rest.
//
// Threading: a cheap handle over the knowledge and semantic stores whose
// settings are a copy taken when it was made; use from any thread.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "memory/knowledge/knowledge_store.h"
#include "memory/knowledge/namespace_acl.h"
#include "memory/knowledge/proactive_upkeep.h"
#include "memory/knowledge/semantic_store.h"
#include "types/memory/knowledge_graph.h"
#include "types/memory/memory.h"
#include "types/memory/proactive_memory.h"
#include "types/memory/proactive_memory_contracts.h"

namespace corvexa::memory {

// The confidence every stored triple's relation gets.
inline constexpr float kStoredTripleConfidence = 0.9f;
// The most relations a knowledge-graph context block lists.
inline constexpr std::size_t kGraphContextMaxLines = 10;
// The category of the search result that carries the graph context.
inline constexpr std::string_view kKnowledgeGraphCategory = "knowledge_graph";

// The kind a triple's type text names once lower-cased: a fixed kind by its
// name or a word for it ("company" an organization, "language" a tool,
// "lives_in" located_in, "prefers" uses); any other text is a custom kind
// carrying the lower-cased text.
types::EntityType entity_type_from_text(std::string_view text);
types::RelationType relation_type_from_text(std::string_view text);

// The entity id of a name: lower-cased, each blank (U+0020) an underscore;
// "New York" is "new_york".
std::string normalize_entity_id(std::string_view name);

class ProactiveMemoryStore {
 public:
  // With `embedding`, an edited memory gets the vector of its new text;
  // with `upkeep` (the substrate's, shared by every store over it), readers
  // run the hourly maintenance first.
  ProactiveMemoryStore(KnowledgeStore knowledge, SemanticStore semantic, types::ProactiveMemoryConfig config,
                       std::shared_ptr<types::EmbeddingDriver> embedding = nullptr,
                       std::shared_ptr<ProactiveUpkeep> upkeep = nullptr)
      : knowledge_(std::move(knowledge)),
        semantic_(std::move(semantic)),
        config_(std::move(config)),
        embedding_(std::move(embedding)),
        upkeep_(std::move(upkeep)) {}

  // The agent id a store operation is given as text: any standard UUID
  // form, or Internal "Failed to parse user_id: {parser error}".
  static std::expected<types::RadurId, types::CorvexaError> parse_radur_id(std::string_view text);

  const types::ProactiveMemoryConfig& config() const { return config_; }
  const KnowledgeStore& knowledge() const { return knowledge_; }
  const SemanticStore& semantic() const { return semantic_; }
  // The kernel's embedding driver; null without one.
  const std::shared_ptr<types::EmbeddingDriver>& embedding() const { return embedding_; }
  // The shared upkeep; null for a store made without one.
  const std::shared_ptr<ProactiveUpkeep>& upkeep() const { return upkeep_; }

  // The hourly chores (ProactiveUpkeep::maybe_run_maintenance) with this
  // store's settings; nothing without an upkeep. Never fails.
  void maybe_run_maintenance() const {
    if (upkeep_) upkeep_->maybe_run_maintenance(*this);
  }

  // The text block of what the agent's knowledge graph says about the names
  // in `query`: the tokens that begin with an upper-case letter once
  // trimmed of non-alphanumeric ends (2 bytes or more), each also as its
  // entity id (lower-cased, blanks as "_"), and "User" and "user" when the
  // query speaks in the first person ("my ", "i ", "what did i"); for each
  // name, in byte order, the agent's one-hop relations with it as source,
  // then as target. "## Knowledge Graph", an empty line, and one line
  // "- {source} ({Kind}) → {Relation} → {target} ({Kind})" for each of the
  // first kGraphContextMaxLines distinct relations; none without a name or a
  // match. Failed queries count as no match.
  std::optional<std::string> graph_context(std::string_view query, std::string_view radur_id) const;

  // Stores each triple, in order, in the knowledge graph of `radur_id` (and
  // the peer scope, when given): both ends made sure of as entities (one
  // entity per agent, peer, name and kind), then the relation with
  // confidence 0.9 unless an identical one exists. A failing triple is logged
  // and the next one tried; a failing duplicate check is logged ("Relation
  // dedup check failed (non-fatal): ...") and the relation added all the
  // same. Reports nothing.
  void store_relations(std::span<const types::RelationTriple> triples, std::string_view radur_id,
                       std::optional<std::string_view> peer_id) const;

  // Forgets the live memory `memory_id` if it is `radur_id`'s (also in an
  // attached external index): true when it was; false for an unknown,
  // forgotten or foreign memory, which stays, so a caller cannot tell those
  // apart. A memory id that is not a UUID is Internal "Invalid memory_id:
  // {parser error}", before the agent id is looked at.
  std::expected<bool, types::CorvexaError> remove(std::string_view memory_id, std::string_view radur_id) const;

  // Remembers that `radur_id` read `receipt.path`, with the vector of its
  // text when the store has an embedding driver (of the receipt only the
  // path, hash, modification time and summary are read), in the scope of
  // the sender, chat and session given: the receipt of the same path in the
  // same scope is rewritten in place, else a new memory is added. A `guard`
  // (null: no per-user rule) that may not write "proactive" is AuthDenied
  // and nothing is written; with `enabled` or `file_receipts` off nothing is
  // written and the call succeeds. An agent id that is not a UUID and
  // storage failures are errors.
  std::expected<void, types::CorvexaError> record_file_receipt(std::string_view radur_id,
                                                               const types::FileReceipt& receipt,
                                                               std::optional<std::string_view> sender_id,
                                                               std::optional<std::string_view> chat_id,
                                                               std::optional<std::string_view> session_id,
                                                               const MemoryNamespaceGuard* guard) const;

  // Up to `limit` receipts of `radur_id`, visible to the sender, chat and
  // session given, for the files `mentions` name (the first
  // kReceiptMaxMentions distinct ones): the newest receipt per path, sorted
  // by path, each flagged `mentioned`. Empty with `enabled` or
  // `file_receipts` off. With an embedding driver and a query that is not
  // blank, receipts of other paths found by meaning follow, best match
  // first (an embedding failure leaves them out; a failed recall is the
  // error).
  std::expected<std::vector<types::FileReceipt>, types::CorvexaError> recall_file_receipts(
      std::string_view radur_id, std::string_view query, std::span<const std::string> mentions, std::size_t limit,
      std::optional<std::string_view> sender_id, std::optional<std::string_view> chat_id,
      std::optional<std::string_view> session_id) const;

 private:
  // The receipts `query` finds by meaning whose path is none of `mentioned`,
  // one per path, by similarity; empty without an embedding driver.
  std::expected<std::vector<types::FileReceipt>, types::CorvexaError> receipts_by_meaning(
      std::string_view query, std::size_t limit, const types::MemoryFilter& base,
      std::span<const types::FileReceipt> mentioned, std::optional<std::string_view> sender_id,
      std::optional<std::string_view> chat_id, std::optional<std::string_view> session_id) const;

  KnowledgeStore knowledge_;
  SemanticStore semantic_;
  types::ProactiveMemoryConfig config_;
  std::shared_ptr<types::EmbeddingDriver> embedding_;  // may be null
  std::shared_ptr<ProactiveUpkeep> upkeep_;            // may be null
};

}  // namespace corvexa::memory
