/*
 * Joins the memory stores behind one object, with each store built over the same connection pool.
 * Most calls pass straight to a store; the logic kept here splits long content into linked chunks,
 * makes sure of a workspace before a session is saved, and checks a session's owner before export.
 * Paired devices, compaction summaries, agent removal and file compaction bypass the stores and
 * borrow a connection directly. Errors travel back as values, except that a failed checkpoint or
 * VACUUM is only logged.
 */
#include "memory/memory_substrate.h"

#include <utility>

#include <fmt/format.h>

#include "core/text_cut.h"
#include "memory/knowledge/content_chunker.h"
#include "memory/knowledge/proactive_upkeep.h"

#include "core/log.h"
#include "core/sqlite/transaction.h"
#include "core/time.h"
#include "memory/db/radur_tables.h"
#include "memory/db/store_support.h"

namespace corvexa::memory {

namespace log = core::log;
using types::CorvexaError;

// The stores are given the member `pool_`, not the parameter, which is null once moved from. This
// relies on `pool_` being declared first in the class, because members are initialised in
// declaration order whatever the order of this list.
MemorySubstrate::MemorySubstrate(std::shared_ptr<ConnectionPool> pool, const SubstrateSettings& settings)
    : pool_(std::move(pool)),
      semantic_(pool_),
      knowledge_(pool_),
      consolidation_(pool_, settings.decay_rate),
      workspaces_(pool_),
      sessions_(pool_),
      trajectories_(pool_),
      task_queue_(pool_),
      proactive_upkeep_(std::make_shared<ProactiveUpkeep>()),
      max_episodic_chars_(settings.max_episodic_chars),
      chunking_(settings.chunking),
      max_chunk_size_(settings.max_chunk_size),
      chunk_overlap_(settings.chunk_overlap) {}

std::expected<types::MemoryId, CorvexaError> MemorySubstrate::remember(types::RadurId agent,
                                                                       std::string_view content,
                                                                       types::MemorySource source,
                                                                       std::string_view scope,
                                                                       const types::MemoryMetadata& metadata,
                                                                       std::optional<std::string_view> peer_id) {
  return remember_with_embedding(agent, content, source, scope, metadata, peer_id, std::nullopt);
}

std::expected<types::MemoryId, CorvexaError> MemorySubstrate::remember_with_embedding(
    types::RadurId agent, std::string_view content, types::MemorySource source, std::string_view scope,
    const types::MemoryMetadata& metadata, std::optional<std::string_view> peer_id,
    std::optional<std::span<const float>> embedding) {
  // With chunking off the length is never counted. The limit is inclusive: at a `max_chunk_size_`
  // of 1500, content of 1500 characters is stored whole with its embedding, and 1501 goes to the
  // chunker.
  if (!chunking_ || core::char_count(content) <= max_chunk_size_) {
    return semantic_.remember(agent, content, source, scope, metadata, embedding, peer_id);
  }
  const std::vector<std::string> chunks = chunk_text(content, max_chunk_size_, chunk_overlap_);
  // An empty result must stop here, because the loop below would not run and the final dereference
  // of `first` would read an empty optional.
  if (chunks.empty()) {
    return std::unexpected(CorvexaError::internal(fmt::format("chunker produced no chunks (content_len={}, max_chunk_size={})",
                                                              core::char_count(content), max_chunk_size_)));
  }
  std::optional<types::MemoryId> first;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    // Each chunk starts from a fresh copy of the caller's metadata, so its other keys reach every
    // chunk, while a caller's own "chunk_index" or "total_chunks" is overwritten. Three chunks get
    // indexes 0, 1 and 2, a total of 3, and a "parent_id" on the last two only.
    types::MemoryMetadata tagged = metadata;
    tagged["chunk_index"] = i;
    tagged["total_chunks"] = chunks.size();
    if (first) tagged["parent_id"] = first->to_string();
    // The embedding is left out even when the caller gave one, as it describes the whole text and
    // not this piece. Each chunk is a separate call to the store, with no transaction opened here
    // around the loop.
    auto stored = semantic_.remember(agent, chunks[i], source, scope, tagged, std::nullopt, peer_id);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (!first) first = *stored;
  }
  // Set by now: there was at least one chunk, and a failed store has already returned.
  return *first;
}

std::expected<std::vector<types::MemoryFragment>, CorvexaError> MemorySubstrate::recall(
    std::string_view query, std::size_t limit, const std::optional<types::MemoryFilter>& filter) {
  return recall_with_embedding(query, limit, filter, std::nullopt);
}

std::expected<std::vector<types::MemoryFragment>, CorvexaError> MemorySubstrate::recall_with_embedding(
    std::string_view query, std::size_t limit, const std::optional<types::MemoryFilter>& filter,
    std::optional<std::span<const float>> query_embedding) {
  return semantic_.recall(query, limit, filter, query_embedding);
}

std::expected<std::string, CorvexaError> MemorySubstrate::add_entity(const types::Entity& entity,
                                                                     types::RadurId agent,
                                                                     std::optional<std::string_view> peer_id) {
  return knowledge_.add_entity(entity, agent.to_string(), peer_id);
}

std::expected<std::string, CorvexaError> MemorySubstrate::add_relation(const types::Relation& relation,
                                                                       types::RadurId agent,
                                                                       std::optional<std::string_view> peer_id) {
  return knowledge_.add_relation(relation, agent.to_string(), peer_id);
}

std::expected<std::vector<types::GraphMatch>, CorvexaError> MemorySubstrate::query_graph(
    const types::GraphPattern& pattern, std::optional<types::RadurId> agent) {
  // Without an agent the query is unscoped and may match the graph of any agent. The last argument
  // stays empty in both branches.
  if (!agent) return knowledge_.query_graph_scoped(pattern, std::nullopt, std::nullopt);
  return knowledge_.query_graph_scoped(pattern, agent->to_string(), std::nullopt);
}

std::expected<types::ConsolidationReport, CorvexaError> MemorySubstrate::consolidate() {
  return consolidation_.consolidate();
}

std::expected<Session, CorvexaError> MemorySubstrate::create_session(types::RadurId agent) const {
  // The workspace comes before the session, so a failure here leaves no session row behind. A
  // failed save returns the error in place of the session, so a caller never holds one that was
  // not stored.
  if (auto workspace = workspaces_.ensure_default(agent); !workspace) return std::unexpected(std::move(workspace.error()));
  Session session = Session::create(agent);
  if (auto saved = sessions_.save_session(session); !saved) return std::unexpected(std::move(saved.error()));
  return session;
}

std::expected<std::optional<std::string>, CorvexaError> MemorySubstrate::compacted_summary_for_session(
    types::RadurId agent, types::SessionId session) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  // The session id is part of the condition, so a summary written for another session gives no row
  // and an empty optional. The NOT NULL test keeps a row without a summary out of the result, so
  // the column can be read as a plain string.
  auto summary = (*c)->query_optional<std::string>(
      "SELECT compacted_summary FROM canonical_sessions WHERE radur_id = ?1 AND compacted_summary IS NOT NULL "
      "AND compacted_summary_session_id = ?2",
      agent.to_string(), session.to_string());
  if (!summary) return std::unexpected(memory_error(std::move(summary.error())));
  return std::move(*summary);
}

std::expected<SessionExport, CorvexaError> MemorySubstrate::export_session(types::RadurId agent,
                                                                          std::string_view radur_name,
                                                                          types::SessionId id) const {
  auto session = sessions_.get_session(id);
  if (!session) return std::unexpected(std::move(session.error()));
  // A missing session and one owned by another agent give the same error, so the caller cannot
  // tell that the id exists elsewhere. The emptiness test must come first, since the owner is read
  // through the optional.
  if (!*session || (*session)->radur_id != agent) {
    return std::unexpected(CorvexaError::session_not_found(id.to_string()));
  }
  SessionExport document = make_session_export(**session, radur_name);
  log::event(log::Level::Info, "Exported session",
             {{"radur_id", document.radur_id}, {"session_id", document.session_id}});
  return document;
}

std::expected<types::SessionId, CorvexaError> MemorySubstrate::import_session(types::RadurId target,
                                                                              SessionExport document) const {
  // The conversion runs before any write, so a document it refuses stores nothing. `document` is
  // moved from here; the log line and the answer use the new session instead.
  auto session = session_from_export(target, std::move(document));
  if (!session) return std::unexpected(std::move(session.error()));
  if (auto saved = sessions_.save_session(*session); !saved) return std::unexpected(std::move(saved.error()));
  log::event(log::Level::Info, "Imported session from export",
             {{"new_session_id", session->id.to_string()}, {"imported_messages", session->messages.size()}});
  return session->id;
}

std::expected<std::vector<Json>, CorvexaError> MemorySubstrate::load_paired_devices() const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  // Column positions in this list are the indexes read below, so the two must change together.
  // `stmt` is declared after the borrowed connection and is therefore destroyed before it on every
  // return.
  auto stmt = (*c)->prepare(
      "SELECT device_id, display_name, platform, paired_at, last_seen, push_token, api_key_hash FROM paired_devices");
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  std::vector<Json> devices;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(memory_error(std::move(row.error())));
    if (!*row) return devices;
    RowReader r(*stmt);
    Json device = Json::object();
    device["device_id"] = r.get<std::string>(0);
    device["display_name"] = r.get<std::string>(1);
    device["platform"] = r.get<std::string>(2);
    device["paired_at"] = r.get<std::string>(3);
    device["last_seen"] = r.get<std::string>(4);
    // Read as an optional because this column may be NULL, which becomes a JSON null; the key is
    // present either way.
    const auto push_token = r.get<std::optional<std::string>>(5);
    device["push_token"] = push_token ? Json(*push_token) : Json(nullptr);
    device["api_key_hash"] = r.get<std::string>(6);
    // The reader's error is checked once, after the seven reads and before the device is added, so
    // a partly read row never enters the list.
    if (r.error()) return std::unexpected(memory_error(*r.error()));
    devices.push_back(std::move(device));
  }
}

std::expected<void, CorvexaError> MemorySubstrate::remove_radur(types::RadurId agent) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  return remove_radur_inner(**c, agent.to_string());
}

// Static and given the pool directly, so it can run without a substrate object.
std::expected<void, CorvexaError> MemorySubstrate::vacuum_inner(std::shared_ptr<ConnectionPool> pool,
                                                                std::size_t pruned_count) {
  auto c = borrow(*pool);
  if (!c) return std::unexpected(std::move(c.error()));
  // TRUNCATE copies the write-ahead log into the database file and cuts the log to zero length.
  // VACUUM does not depend on it, so a failure is only a warning.
  if (auto checkpoint = (*c)->execute_batch("PRAGMA wal_checkpoint(TRUNCATE);"); !checkpoint) {
    log::event(log::Level::Warn, "WAL checkpoint before VACUUM failed; continuing", {{"error", checkpoint.error()}});
  }
  log::event(log::Level::Info, "Running VACUUM after session prune", {{"pruned_count", pruned_count}});
  // VACUUM rebuilds the file so that pages freed by the prune leave it. SQLite refuses it inside
  // an open transaction, so it must stay outside one.
  if (auto vacuum = (*c)->execute_batch("VACUUM;"); !vacuum) {
    log::event(log::Level::Warn, "VACUUM after session prune failed", {{"error", vacuum.error()}});
  }
  return {};
}

}  // namespace corvexa::memory
