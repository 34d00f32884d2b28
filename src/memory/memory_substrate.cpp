#include "memory/memory_substrate.h"

#include <utility>

#include "core/log.h"
#include "core/sqlite/transaction.h"
#include "core/time.h"
#include "memory/radur_tables.h"
#include "memory/store_support.h"

namespace corvexa::memory {

namespace log = core::log;
using types::CorvexaError;

MemorySubstrate::MemorySubstrate(std::shared_ptr<ConnectionPool> pool, const SubstrateSettings& settings)
    : pool_(std::move(pool)),
      semantic_(pool_),
      knowledge_(pool_),
      consolidation_(pool_, settings.decay_rate),
      workspaces_(pool_),
      sessions_(pool_),
      task_queue_(pool_),
      max_episodic_chars_(settings.max_episodic_chars) {}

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
  return semantic_.remember(agent, content, source, scope, metadata, embedding, peer_id);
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
                                                                     std::string_view agent_id,
                                                                     std::optional<std::string_view> peer_id) {
  return knowledge_.add_entity(entity, agent_id, peer_id);
}

std::expected<std::string, CorvexaError> MemorySubstrate::add_relation(const types::Relation& relation,
                                                                       std::string_view agent_id,
                                                                       std::optional<std::string_view> peer_id) {
  return knowledge_.add_relation(relation, agent_id, peer_id);
}

std::expected<std::vector<types::GraphMatch>, CorvexaError> MemorySubstrate::query_graph(
    const types::GraphPattern& pattern, std::optional<std::string_view> agent_id) {
  return knowledge_.query_graph_scoped(pattern, agent_id, std::nullopt);
}

std::expected<types::ConsolidationReport, CorvexaError> MemorySubstrate::consolidate() {
  return consolidation_.consolidate();
}

std::expected<Session, CorvexaError> MemorySubstrate::create_session(types::RadurId agent) const {
  if (auto workspace = workspaces_.ensure_default(agent); !workspace) return std::unexpected(std::move(workspace.error()));
  Session session = Session::create(agent);
  if (auto saved = sessions_.save_session(session); !saved) return std::unexpected(std::move(saved.error()));
  return session;
}

namespace {
// A MessagePack array of no entries: the history of a canonical row that a
// compaction creates.
constexpr std::uint8_t kEmptyCanonicalHistory[] = {0x90};
}  // namespace

std::expected<void, CorvexaError> MemorySubstrate::store_compaction_state(types::RadurId agent,
                                                                          types::SessionId session,
                                                                          std::string_view summary,
                                                                          std::uint32_t summary_tokens,
                                                                          std::size_t cursor) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto tx = core::sqlite::Transaction::begin(**c, core::sqlite::TransactionBehavior::Immediate);
  if (!tx) return std::unexpected(memory_error(std::move(tx.error())));
  const std::string now = core::format_rfc3339_offset(core::now_utc());
  const std::string session_text = session.to_string();
  auto canonical = (*c)->execute(
      "INSERT INTO canonical_sessions (radur_id, messages, compaction_cursor, compacted_summary, "
      "compacted_summary_session_id, compacted_summary_tokens, updated_at) VALUES (?1, ?2, 0, ?3, ?4, ?5, ?6) "
      "ON CONFLICT(radur_id) DO UPDATE SET compacted_summary = excluded.compacted_summary, "
      "compacted_summary_session_id = excluded.compacted_summary_session_id, "
      "compacted_summary_tokens = excluded.compacted_summary_tokens, updated_at = excluded.updated_at",
      agent.to_string(), core::sqlite::Blob{kEmptyCanonicalHistory}, summary, session_text,
      static_cast<std::int64_t>(summary_tokens), now);
  if (!canonical) return std::unexpected(memory_error(std::move(canonical.error())));
  auto moved = (*c)->execute("UPDATE sessions SET compaction_cursor = ?1, updated_at = ?2 WHERE id = ?3",
                             static_cast<std::int64_t>(cursor), now, session_text);
  if (!moved) return std::unexpected(memory_error(std::move(moved.error())));
  if (auto committed = tx->commit(); !committed) return std::unexpected(memory_error(std::move(committed.error())));
  return {};
}

std::expected<std::optional<std::string>, CorvexaError> MemorySubstrate::compacted_summary_for_session(
    types::RadurId agent, types::SessionId session) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto summary = (*c)->query_optional<std::string>(
      "SELECT compacted_summary FROM canonical_sessions WHERE radur_id = ?1 AND compacted_summary IS NOT NULL "
      "AND compacted_summary_session_id = ?2",
      agent.to_string(), session.to_string());
  if (!summary) return std::unexpected(memory_error(std::move(summary.error())));
  return std::move(*summary);
}

std::expected<std::vector<Json>, CorvexaError> MemorySubstrate::load_paired_devices() const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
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
    const auto push_token = r.get<std::optional<std::string>>(5);
    device["push_token"] = push_token ? Json(*push_token) : Json(nullptr);
    device["api_key_hash"] = r.get<std::string>(6);
    if (r.error()) return std::unexpected(memory_error(*r.error()));
    devices.push_back(std::move(device));
  }
}

std::expected<void, CorvexaError> MemorySubstrate::remove_radur(types::RadurId agent) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  return remove_radur_inner(**c, agent.to_string());
}

std::expected<void, CorvexaError> MemorySubstrate::vacuum_inner(std::shared_ptr<ConnectionPool> pool,
                                                                std::size_t pruned_count) {
  auto c = borrow(*pool);
  if (!c) return std::unexpected(std::move(c.error()));
  if (auto checkpoint = (*c)->execute_batch("PRAGMA wal_checkpoint(TRUNCATE);"); !checkpoint) {
    log::event(log::Level::Warn, "WAL checkpoint before VACUUM failed; continuing", {{"error", checkpoint.error()}});
  }
  log::event(log::Level::Info, "Running VACUUM after session prune", {{"pruned_count", pruned_count}});
  if (auto vacuum = (*c)->execute_batch("VACUUM;"); !vacuum) {
    log::event(log::Level::Warn, "VACUUM after session prune failed", {{"error", vacuum.error()}});
  }
  return {};
}

}  // namespace corvexa::memory
