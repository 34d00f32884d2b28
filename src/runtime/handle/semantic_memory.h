#pragma once

// The role of the kernel that works on the calling agent's semantic memories
// (the proactive memory store) on behalf of the person behind the turn,
// whose memory rules the kernel applies to the namespace "proactive". A tool
// reaches it by asking its kernel handle for this role (a handle without it
// has no semantic memory). A handle bound to a turn acts for that turn's
// agent, whatever id a caller passes.
//
// Every operation first needs a UUID agent id (InvalidInput "radur_id must
// be a valid UUID string, got empty string" or "invalid radur_id '{id}':
// {parser error}") and running proactive memory (Unavailable "semantic
// memory (enable [proactive_memory] in config.toml)" while both automatic
// recall and memorize are off); a refusal of the sender's rules is
// AuthDenied with the rule's text. Store failures pass through unchanged.
//
// Threading: any thread but an I/O loop's; each call blocks for its
// database (and embedding or extraction) work.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "types/error.h"
#include "types/memory/memory.h"

namespace corvexa::runtime::handle {

class SemanticMemory {
 public:
  virtual ~SemanticMemory() = default;

  // At most `limit` of the agent's memories that bear on `query`, best
  // first: by meaning when the kernel embeds (with the similarity floor:
  // the given one, else the agent's, else the system's), else by keywords.
  // Items whose confidence is below `min_confidence` are dropped (an item
  // without one stays). Needs read access; redacted for the sender.
  virtual std::expected<std::vector<types::MemoryItem>, types::CorvexaError> memory_semantic_search(
      std::string_view query, std::string_view radur_id, std::size_t limit, std::optional<float> min_confidence,
      std::optional<float> min_similarity, const std::optional<std::string>& sender_id,
      const std::optional<std::string>& channel) = 0;

  // Stores what the memory extractor finds in `content` (said by the user)
  // as the agent's memories: the items added or merged into an existing
  // one, in order; empty when nothing durable was found. Needs write access.
  virtual std::expected<std::vector<types::MemoryItem>, types::CorvexaError> memory_semantic_add(
      std::string_view content, std::string_view radur_id, const std::optional<std::string>& sender_id,
      const std::optional<std::string>& channel) = 0;

  // Retracts the live memory `memory_id` when it is the agent's; whether one
  // was retracted. Needs delete permission.
  virtual std::expected<bool, types::CorvexaError> memory_semantic_forget(
      std::string_view memory_id, std::string_view radur_id, const std::optional<std::string>& sender_id,
      const std::optional<std::string>& channel) = 0;

  // The agent's live memory counts: {"total", "user_count", "session_count",
  // "radur_count", "categories" (name to count, names ascending), "enabled",
  // "auto_memorize_enabled", "auto_retrieve_enabled", "llm_extraction"}, in
  // that order. Needs read access.
  virtual std::expected<Json, types::CorvexaError> memory_semantic_stats(
      std::string_view radur_id, const std::optional<std::string>& sender_id,
      const std::optional<std::string>& channel) = 0;

  // The groups (two or more items each) of the agent's memories that say the
  // same thing, largest first; nothing changes. Needs read access; redacted
  // for the sender.
  virtual std::expected<std::vector<std::vector<types::MemoryItem>>, types::CorvexaError> memory_semantic_duplicates(
      std::string_view radur_id, const std::optional<std::string>& sender_id,
      const std::optional<std::string>& channel) = 0;

  // Folds each group of duplicates into one memory and retracts the rest;
  // how many were retracted. Only for an agent whose manifest sets
  // `[proactive_memory] allow_self_consolidation = true` (else AuthDenied
  // saying so); needs delete permission.
  virtual std::expected<std::uint64_t, types::CorvexaError> memory_semantic_consolidate(
      std::string_view radur_id, const std::optional<std::string>& sender_id,
      const std::optional<std::string>& channel) = 0;
};

}  // namespace corvexa::runtime::handle
