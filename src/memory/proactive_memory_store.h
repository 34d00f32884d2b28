#pragma once

// The proactive memory store: what the kernel keeps for an agent around its
// turns. So far it holds the relation path: triples handed in by the API (or
// an extractor) become entities and relations of the agent's knowledge graph.
//
// Threading: a cheap handle over the knowledge store; use from any thread.

#include <optional>
#include <span>
#include <string_view>

#include "memory/knowledge_store.h"
#include "types/memory/knowledge_graph.h"
#include "types/memory/memory.h"

namespace corvexa::memory {

// The confidence every stored triple's relation gets.
inline constexpr float kStoredTripleConfidence = 0.9f;

// The kind a triple's type text names: a fixed kind by its name ("person",
// "works_at"), compared exactly; any other text is a custom kind carrying it.
types::EntityType entity_type_from_text(std::string_view text);
types::RelationType relation_type_from_text(std::string_view text);

class ProactiveMemoryStore {
 public:
  explicit ProactiveMemoryStore(KnowledgeStore knowledge) : knowledge_(std::move(knowledge)) {}

  // Stores each triple, in order, in the knowledge graph of `radur_id` (and
  // the peer scope, when given): both ends made sure of as entities (one
  // entity per agent, peer, name and kind), then the relation with
  // confidence 0.9 unless an identical one exists. A failing triple is logged
  // and the next one tried; a failing duplicate check is logged ("Relation
  // dedup check failed (non-fatal): ...") and the relation added all the
  // same. Reports nothing.
  void store_relations(std::span<const types::RelationTriple> triples, std::string_view radur_id,
                       std::optional<std::string_view> peer_id) const;

 private:
  KnowledgeStore knowledge_;
};

}  // namespace corvexa::memory
