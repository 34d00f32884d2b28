#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/db/connection_pool.h"
#include "types/error.h"
#include "types/memory/knowledge_graph.h"

namespace corvexa::memory {

// The agents' knowledge graph in the `entities` and `relations` tables. Every
// row belongs to an agent and to a peer scope (the empty text when none).
// Kinds and property maps are stored as JSON text, times as RFC 3339 text.
//
// Threading: a cheap handle sharing the pool; use from any thread. Each call
// borrows one pooled connection; each write is one statement.
class KnowledgeStore {
 public:
  explicit KnowledgeStore(std::shared_ptr<ConnectionPool> pool) : pool_(std::move(pool)) {}

  // Writes the entity under its id (a new random UUID when the id is empty)
  // and returns that id. A second write of the same (id, peer) replaces the
  // name and properties and refreshes the update time; kind, creation time
  // and agent stay as first written.
  std::expected<std::string, types::CorvexaError> add_entity(const types::Entity& entity, std::string_view radur_id,
                                                             std::optional<std::string_view> peer_id) const;

  // Stores the relation under a new random UUID and returns it. Endpoints
  // are not checked, nor duplicates.
  std::expected<std::string, types::CorvexaError> add_relation(const types::Relation& relation,
                                                               std::string_view radur_id,
                                                               std::optional<std::string_view> peer_id) const;

  // At most 100 one-hop matches of `pattern`, oldest relation first, each
  // with its two endpoints resolved in the relation's peer scope (by id, or by
  // name within the relation's agent); a relation with an unresolved endpoint
  // is left out. An agent or peer given restricts the relations to it; the
  // pattern's depth is not consulted. A stored kind, property map or time
  // that does not read back fails the whole query with a serialization error.
  std::expected<std::vector<types::GraphMatch>, types::CorvexaError> query_graph_scoped(
      const types::GraphPattern& pattern, std::optional<std::string_view> radur_id,
      std::optional<std::string_view> peer_id) const;

 private:
  std::shared_ptr<ConnectionPool> pool_;
};

}  // namespace corvexa::memory
