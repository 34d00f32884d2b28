#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "types/error.h"
#include "types/memory/knowledge_graph.h"
#include "types/memory/memory.h"
#include "types/memory/tenant_key.h"

namespace corvexa::types {

// The memory facade through which the rest of the system stores and recalls
// memories and reaches the knowledge graph; the memory substrate implements it
// over its stores.
//
// Threading: the memory layer is plain synchronous code. Every operation
// blocks the calling thread until its work is done and returns its value or
// the CorvexaError that stopped it. One instance is shared by many threads
// (agent turns, the API's blocking pool, supervised tasks), so an
// implementation must accept concurrent calls of every operation from several
// threads. Callers on an event-loop thread hand the call to a blocking pool
// first.
class Memory {
 public:
  virtual ~Memory();

  // Stores `content` as a new memory of `agent` and returns its id. `scope` is
  // the stored scope text (such as "episodic"); `peer_id`, when given, is the
  // per-user isolation key.
  virtual std::expected<MemoryId, CorvexaError> remember(RadurId agent, std::string_view content,
                                                         MemorySource source, std::string_view scope,
                                                         const MemoryMetadata& metadata,
                                                         std::optional<std::string_view> peer_id) = 0;

  // Up to `limit` memories matching `query` and the filter; an absent filter
  // restricts nothing. Finding nothing is an empty list, not an error.
  virtual std::expected<std::vector<MemoryFragment>, CorvexaError> recall(
      std::string_view query, std::size_t limit, const std::optional<MemoryFilter>& filter) = 0;

  // Stores an entity in the graph of `agent` (and of the peer, when given)
  // and returns the stored entity's id.
  virtual std::expected<std::string, CorvexaError> add_entity(const Entity& entity, RadurId agent,
                                                              std::optional<std::string_view> peer_id) = 0;

  // Stores a relation in the graph of `agent` (and of the peer, when given)
  // and returns the stored relation's id.
  virtual std::expected<std::string, CorvexaError> add_relation(const Relation& relation, RadurId agent,
                                                                std::optional<std::string_view> peer_id) = 0;

  // The relations matching `pattern` with their two entities, within the
  // graph of `agent`; no agent queries the graphs of every agent. The query
  // is scoped by agent only, never by peer.
  virtual std::expected<std::vector<GraphMatch>, CorvexaError> query_graph(const GraphPattern& pattern,
                                                                           std::optional<RadurId> agent) = 0;

  // Runs one consolidation pass over the stored memories (decay of idle
  // memories, merging of near-duplicates) and reports what it did.
  virtual std::expected<ConsolidationReport, CorvexaError> consolidate() = 0;
};

// An external vector index, used by the semantic store for recall when one is
// configured.
//
// Threading: as for Memory, the operations are blocking calls that return
// their value or a CorvexaError, and one instance is shared: implementations
// must accept concurrent calls from several threads. `backend_name` does no
// work and never fails.
class VectorStore {
 public:
  virtual ~VectorStore();

  // Stores `embedding` under `id` with its payload and metadata.
  virtual std::expected<void, CorvexaError> insert(std::string_view id, std::span<const float> embedding,
                                                   std::string_view payload, const MemoryMetadata& metadata) = 0;

  // Up to `limit` nearest vectors to `query`, filtered by `filter` when given.
  virtual std::expected<std::vector<VectorSearchResult>, CorvexaError> search(
      std::span<const float> query, std::size_t limit, const std::optional<MemoryFilter>& filter) = 0;

  // Deletes the vector stored under `id`. Named `remove` because `delete` is
  // reserved in C++.
  virtual std::expected<void, CorvexaError> remove(std::string_view id) = 0;

  // The stored embeddings of `ids`, keyed by id; ids the index does not
  // return are simply missing from the map.
  virtual std::expected<std::map<std::string, std::vector<float>>, CorvexaError> get_embeddings(
      std::span<const std::string> ids) = 0;

  // A fixed text naming the backend, such as "http".
  virtual std::string_view backend_name() const = 0;
};

}  // namespace corvexa::types
