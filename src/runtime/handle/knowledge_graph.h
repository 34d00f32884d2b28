#pragma once

// The role of the kernel that keeps an agent's knowledge graph: entities and
// the relations between them, and queries over them. The graph a handle
// writes and reads is that of the agent the handle is bound to, never one a
// tool names. The defaults answer as a kernel without a graph would
// (Unavailable).
// Threading: every operation may be called from any thread at once; each
// blocks for its database work.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "types/error.h"
#include "types/memory/knowledge_graph.h"

namespace corvexa::runtime::handle {

class KnowledgeGraph {
 public:
  virtual ~KnowledgeGraph() = default;

  // Blocking (database work); any thread but an I/O loop's.
  // Stores `entity` for the handle's agent (on behalf of `peer_id`, when the
  // turn serves a chat peer) and answers its id.
  virtual std::expected<std::string, types::CorvexaError> knowledge_add_entity(
      const types::Entity& entity, const std::optional<std::string>& peer_id) {
    (void)entity, (void)peer_id;
    return std::unexpected(unavailable());
  }
  // Blocking (database work); any thread but an I/O loop's.
  // Stores `relation` likewise and answers its id.
  virtual std::expected<std::string, types::CorvexaError> knowledge_add_relation(
      const types::Relation& relation, const std::optional<std::string>& peer_id) {
    (void)relation, (void)peer_id;
    return std::unexpected(unavailable());
  }
  // Blocking (database work); any thread but an I/O loop's.
  // The relations of the handle's agent's graph that match `pattern`.
  virtual std::expected<std::vector<types::GraphMatch>, types::CorvexaError> knowledge_query(
      const types::GraphPattern& pattern) {
    (void)pattern;
    return std::unexpected(unavailable());
  }

 private:
  static types::CorvexaError unavailable() { return types::CorvexaError::unavailable("Knowledge graph"); }
};

}  // namespace corvexa::runtime::handle
