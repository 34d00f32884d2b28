#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "memory/db/connection_pool.h"
#include "memory/db/store_support.h"
#include "types/error.h"
#include "types/memory/memory.h"
#include "types/memory/memory_contracts.h"

namespace corvexa::memory {

// The agents' semantic memories in the `memories` table: writing a memory
// (with its vector, stamped with the active embedding model, and mirrored to
// an attached external vector index), recalling memories by text, by
// vector or by filter alone, and forgetting them (a soft delete, carried to
// the external index).
//
// What this store does not do yet: the counts and batch lookups of the
// memories table beyond get_by_id. Text queries are looked up in the
// keyword index (memories_fts) first; vector queries go to an
// attached external index when there is one, else to the SQLite scan.
//
// Threading: a cheap handle; copies share the pool, the active model and the
// vector index, and may be used from any thread at once. Each call borrows
// one pooled connection for its duration.
class SemanticStore {
 public:
  explicit SemanticStore(std::shared_ptr<ConnectionPool> pool);

  // Stores `content` as a new live memory of `radur` and returns its id. The
  // metadata entry "confidence", when a JSON number, gives the confidence
  // (clamped to 0..1; else 1.0) and stays in the metadata. With a vector, the
  // row is stamped with the active embedding model and, when an external
  // index is attached, mirrored there after the row is written; a failed
  // mirror is logged and the id returned all the same (the row stays).
  std::expected<types::MemoryId, types::CorvexaError> remember(types::RadurId radur, std::string_view content,
                                                               types::MemorySource source, std::string_view scope,
                                                               const types::MemoryMetadata& metadata,
                                                               std::optional<std::span<const float>> embedding,
                                                               std::optional<std::string_view> peer_id) const;

  // Up to `limit` live memories passing `filter`. With a query embedding: the
  // newest candidates (at most max(limit x 10, 5000); keyword hits first and
  // fused in by reciprocal rank) ranked by cosine similarity, rows of another
  // embedding model unscored, `min_similarity` as a floor. Without one: a
  // query's words (at most 32) pick up to 500 candidates from the keyword
  // index, best match first; when none passes the filter, or the query has
  // no words, it matches content literally (LIKE, wildcards escaped). An empty
  // query lists by confidence, last access, access count, all descending.
  // With `bump_access` the returned memories count as accessed (never fails).
  std::expected<std::vector<types::MemoryFragment>, types::CorvexaError> recall(
      std::string_view query, std::size_t limit, const std::optional<types::MemoryFilter>& filter,
      std::optional<std::span<const float>> query_embedding, bool bump_access = true) const;

  // The live memory `id`; none when there is no such memory or it was
  // forgotten (or its stored metadata is unreadable, which is logged).
  std::expected<std::optional<types::MemoryFragment>, types::CorvexaError> get_by_id(const types::MemoryId& id) const;

  // Marks the live memory `id` forgotten (a soft delete stamped with the
  // time; the retention sweep removes the row later) and then removes it
  // from an attached external index. Whether a live memory was marked: false
  // for an unknown or already forgotten id, which changes nothing and sends
  // nothing to the index. A database failure leaves the index untouched.
  std::expected<bool, types::CorvexaError> forget(const types::MemoryId& id) const;

  // Runs one soft-delete statement ("UPDATE memories SET deleted = 1, ...
  // AND deleted = 0 RETURNING id") with `params` bound to ?1, ?2, ... on a
  // pooled connection, and answers the ids it marked in the order SQLite
  // returns them. A parameter list whose length is not the statement's
  // placeholder count, and any database failure, are memory errors (the ids
  // read so far are dropped).
  std::expected<std::vector<std::string>, types::CorvexaError> soft_delete_returning_ids(
      std::string_view sql, std::span<const Param> params) const;

  // Removes each of `ids`, one after another, from the attached external
  // index, so that vector recall through it cannot bring a forgotten memory
  // back; without an index nothing happens. A refusal is logged per id and
  // the next id still tried; never fails.
  void delete_from_vector_store(std::span<const std::string> ids) const;

  // Replaces the content of the live memory `id` (and, when given, its whole
  // metadata map) and stamps its access time; its id, creation time, scope,
  // peer and vector stay. No live memory of that id changes nothing.
  std::expected<void, types::CorvexaError> update_content(const types::MemoryId& id, std::string_view content,
                                                          const std::optional<types::MemoryMetadata>& metadata) const;

  // Replaces the stored vector of `id` (a forgotten row's too), stamped with
  // the active embedding model (NULL when none is set), and then rewrites
  // the live row's copy in an attached external index; that index's refusal
  // is the error (the new vector stays in SQLite). An unknown id changes
  // nothing and succeeds.
  std::expected<void, types::CorvexaError> update_embedding(const types::MemoryId& id,
                                                            std::span<const float> vector) const;

  // The name of the embedding model whose vectors are current; an empty name
  // clears it.
  void set_embedding_model(std::string_view name);
  std::optional<std::string> active_embedding_model() const;

  // Attaches (or with null detaches) the external vector index.
  void set_vector_store(std::shared_ptr<types::VectorStore> store);

  // The pool the store works on, for the maintenance statements of the
  // memory browser (memory_browse.h).
  const std::shared_ptr<ConnectionPool>& pool() const { return pool_; }

 private:
  struct Shared;
  std::shared_ptr<ConnectionPool> pool_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace corvexa::memory
