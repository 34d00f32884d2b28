#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "memory/db/connection_pool.h"
#include "memory/knowledge/consolidation_engine.h"
#include "memory/knowledge/knowledge_store.h"
#include "memory/knowledge/semantic_store.h"
#include "memory/session/session_export.h"
#include "memory/session/session_mirror.h"
#include "memory/session/session_store.h"
#include "memory/task_queue_store.h"
#include "memory/session/trajectory_store.h"
#include "memory/workspace_store.h"
#include "types/memory/memory_contracts.h"

namespace corvexa::memory {

class ProactiveUpkeep;

// The `[memory]` settings the substrate reads, with that section's defaults.
struct SubstrateSettings {
  float decay_rate = 0.1f;                // confidence lost per idle week
  std::size_t max_episodic_chars = 8000;  // cap of one episodic memory's text
  // `[memory.chunking]`: content longer than the size (in characters) is
  // stored as overlapping chunks linked to the first.
  bool chunking = false;
  std::size_t max_chunk_size = 1500;
  std::size_t chunk_overlap = 200;
};

// The one object through which the kernel, the agent runtime and the API
// reach the database: it owns the connection pool and the stores built on it,
// implements the `Memory` facade, and adds the few operations of its own
// (paired devices, removing an agent's rows, the compaction after a prune).
//
// The session operations offered here are thin calls into the session store
// (see SessionStore for their contracts). They are synchronous: the kernel
// and the agent loop call them on their own worker threads.
//
// Threading: shared by reference counting and used from many threads at once;
// it has no lock of its own. Every operation blocks its caller for the length
// of its SQL, on a connection of its own; callers on an event-loop thread hand
// the call to a blocking pool first.
class MemorySubstrate final : public types::Memory {
 public:
  // Builds the stores over `pool`, which the opening at boot has brought to
  // the current schema (see open_database).
  explicit MemorySubstrate(std::shared_ptr<ConnectionPool> pool, const SubstrateSettings& settings = {});

  // The Memory facade.
  std::expected<types::MemoryId, types::CorvexaError> remember(types::RadurId agent, std::string_view content,
                                                               types::MemorySource source, std::string_view scope,
                                                               const types::MemoryMetadata& metadata,
                                                               std::optional<std::string_view> peer_id) override;
  std::expected<std::vector<types::MemoryFragment>, types::CorvexaError> recall(
      std::string_view query, std::size_t limit, const std::optional<types::MemoryFilter>& filter) override;
  std::expected<std::string, types::CorvexaError> add_entity(const types::Entity& entity, types::RadurId agent,
                                                             std::optional<std::string_view> peer_id) override;
  std::expected<std::string, types::CorvexaError> add_relation(const types::Relation& relation, types::RadurId agent,
                                                               std::optional<std::string_view> peer_id) override;
  // Scoped to the agent when one is given (never by peer), so that one
  // agent's graph does not answer another's query.
  std::expected<std::vector<types::GraphMatch>, types::CorvexaError> query_graph(
      const types::GraphPattern& pattern, std::optional<types::RadurId> agent) override;
  std::expected<types::ConsolidationReport, types::CorvexaError> consolidate() override;

  // `remember` with an optional vector of the content. With chunking on,
  // content longer than the chunk size is stored as chunks (without the
  // vector, which is of the whole), each carrying "chunk_index" and
  // "total_chunks" and, after the first, "parent_id" (the first chunk's id,
  // which is answered); a failure stops at the chunk that failed.
  std::expected<types::MemoryId, types::CorvexaError> remember_with_embedding(
      types::RadurId agent, std::string_view content, types::MemorySource source, std::string_view scope,
      const types::MemoryMetadata& metadata, std::optional<std::string_view> peer_id,
      std::optional<std::span<const float>> embedding);

  // `recall` with an optional query vector; without one it is `recall`.
  std::expected<std::vector<types::MemoryFragment>, types::CorvexaError> recall_with_embedding(
      std::string_view query, std::size_t limit, const std::optional<types::MemoryFilter>& filter,
      std::optional<std::span<const float>> query_embedding);

  // Every paired device as a JSON object with the keys "device_id",
  // "display_name", "platform", "paired_at", "last_seen", "push_token" (null
  // when none) and "api_key_hash", in the table's stored order. A row that
  // does not read fails the whole call.
  std::expected<std::vector<Json>, types::CorvexaError> load_paired_devices() const;

  // Deletes every row of the agent from the agent-owned tables, all or nothing.
  std::expected<void, types::CorvexaError> remove_radur(types::RadurId agent) const;

  // The compaction of the database file after the startup prune removed
  // `pruned_count` sessions: a checkpoint of the write-ahead log, then VACUUM.
  // Their failures are logged; only a failed borrow is returned.
  static std::expected<void, types::CorvexaError> vacuum_inner(std::shared_ptr<ConnectionPool> pool,
                                                               std::size_t pruned_count);

  // Sessions (see SessionStore for the contracts).
  std::expected<std::optional<Session>, types::CorvexaError> get_session(types::SessionId id) const {
    return sessions_.get_session(id);
  }
  std::expected<std::optional<SessionMeta>, types::CorvexaError> session_meta(types::SessionId id) const {
    return sessions_.session_meta(id);
  }
  std::expected<void, types::CorvexaError> save_session(const Session& session) const {
    return sessions_.save_session(session);
  }
  std::expected<void, types::CorvexaError> set_session_label(types::SessionId id,
                                                             std::optional<std::string_view> label) const {
    return sessions_.set_session_label(id, label);
  }
  std::expected<void, types::CorvexaError> set_session_model_override(types::SessionId id,
                                                                      std::optional<std::string_view> model) const {
    return sessions_.set_session_model_override(id, model);
  }
  // The agent's stored compaction summary when `session` owns it; none when
  // there is no summary or another session's compaction wrote it.
  std::expected<std::optional<std::string>, types::CorvexaError> compacted_summary_for_session(
      types::RadurId agent, types::SessionId session) const;

  // A new empty session of `agent` (fresh random id), saved before it is
  // returned; the agent's default workspace is made sure of first.
  std::expected<Session, types::CorvexaError> create_session(types::RadurId agent) const;

  std::expected<void, types::CorvexaError> store_compaction_state(types::RadurId agent, types::SessionId session,
                                                                  std::string_view summary,
                                                                  std::uint32_t summary_tokens,
                                                                  std::size_t cursor) const {
    return sessions_.store_compaction_state(agent, session, summary, summary_tokens, cursor);
  }
  std::expected<CanonicalSession, types::CorvexaError> append_canonical(
      types::RadurId agent, std::span<const types::Message> added, std::optional<std::size_t> threshold,
      std::optional<types::SessionId> session) const {
    return sessions_.append_canonical(agent, added, threshold, session);
  }
  std::expected<CanonicalContext, types::CorvexaError> canonical_context(
      types::RadurId agent, std::optional<types::SessionId> session) const {
    return sessions_.canonical_context(agent, session);
  }
  std::expected<void, types::CorvexaError> delete_canonical_session(types::RadurId agent) const {
    return sessions_.delete_canonical_session(agent);
  }
  std::expected<std::vector<types::SessionId>, types::CorvexaError> get_radur_session_ids(
      types::RadurId agent) const {
    return sessions_.get_radur_session_ids(agent);
  }
  std::expected<std::uint64_t, types::CorvexaError> count_radur_sessions_touched_since(
      types::RadurId agent, std::int64_t since_ms, std::optional<types::SessionId> exclude) const {
    return sessions_.count_radur_sessions_touched_since(agent, since_ms, exclude);
  }
  std::expected<std::vector<std::string>, types::CorvexaError> list_radur_sessions_touched_since(
      types::RadurId agent, std::int64_t since_ms, std::uint32_t limit,
      std::optional<types::SessionId> exclude) const {
    return sessions_.list_radur_sessions_touched_since(agent, since_ms, limit, exclude);
  }
  std::expected<void, types::CorvexaError> delete_radur_sessions(types::RadurId agent) const {
    return sessions_.delete_radur_sessions(agent);
  }
  std::expected<std::uint64_t, types::CorvexaError> count_sessions() const { return sessions_.count_sessions(); }
  std::expected<std::vector<SessionSearchResult>, types::CorvexaError> search_sessions_paginated(
      std::string_view query, std::optional<types::RadurId> agent, std::size_t limit, std::size_t offset) const {
    return sessions_.search_sessions_paginated(query, agent, limit, offset);
  }

  // The export document of session `id` of `agent`, whose name is
  // `radur_name`; SessionNotFound (the id text) when the session is missing
  // or belongs to another agent. Logs "Exported session".
  std::expected<SessionExport, types::CorvexaError> export_session(types::RadurId agent, std::string_view radur_name,
                                                                   types::SessionId id) const;
  // Creates and saves the session an import of `document` into `target`
  // makes (see session_from_export) and answers its id; it does not become
  // the agent's current session. Logs "Imported session from export".
  std::expected<types::SessionId, types::CorvexaError> import_session(types::RadurId target,
                                                                      SessionExport document) const;

  // Rewrites the JSON Lines mirror of `session` in `dir`.
  static std::expected<void, core::FsError> write_jsonl_mirror(const Session& session,
                                                               const std::filesystem::path& dir) {
    return memory::write_jsonl_mirror(session, dir);
  }

  // Boot-time wiring of the semantic store.
  void set_embedding_model(std::string_view name) { semantic_.set_embedding_model(name); }
  void set_vector_store(std::shared_ptr<types::VectorStore> store) { semantic_.set_vector_store(std::move(store)); }

  const std::shared_ptr<ConnectionPool>& pool() const { return pool_; }
  const SemanticStore& semantic() const { return semantic_; }
  const KnowledgeStore& knowledge() const { return knowledge_; }
  const WorkspaceStore& workspaces() const { return workspaces_; }
  const SessionStore& sessions() const { return sessions_; }
  const TrajectoryStore& trajectories() const { return trajectories_; }
  // The shared task queue (post, claim, complete, list, expiry, retention).
  const TaskQueueStore& task_queue() const { return task_queue_; }
  std::size_t max_episodic_chars() const { return max_episodic_chars_; }
  // The hourly chores and memorize counters of the proactive memory stores
  // made over this substrate; one for its lifetime, never null.
  const std::shared_ptr<ProactiveUpkeep>& proactive_upkeep() const { return proactive_upkeep_; }

 private:
  std::shared_ptr<ConnectionPool> pool_;
  SemanticStore semantic_;
  KnowledgeStore knowledge_;
  ConsolidationEngine consolidation_;
  WorkspaceStore workspaces_;
  SessionStore sessions_;
  TrajectoryStore trajectories_;
  TaskQueueStore task_queue_;
  std::shared_ptr<ProactiveUpkeep> proactive_upkeep_;
  std::size_t max_episodic_chars_;
  bool chunking_;
  std::size_t max_chunk_size_;
  std::size_t chunk_overlap_;
};

}  // namespace corvexa::memory
