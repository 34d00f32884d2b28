// Read-only views of one session (detail, spend, label lookup) and the
// per-agent activity figures.

#include <chrono>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "core/time.h"
#include "memory/db/store_support.h"
#include "memory/session/session_rows.h"
#include "memory/session/session_store.h"

namespace corvexa::memory {

namespace sqlite = core::sqlite;
using detail::finite_or_null;
using detail::unsigned_count;
using types::CorvexaError;

namespace {

constexpr std::chrono::seconds kDay{86'400};
constexpr std::chrono::seconds kActiveWindow{300};
constexpr double kPercentile = 0.95;

// The nearest-rank 95th percentile of `ascending`; 0 when empty or not above 0.
std::uint64_t p95(const std::vector<std::int64_t>& ascending) {
  if (ascending.empty()) return 0;
  const double k = std::ceil(static_cast<double>(ascending.size()) * kPercentile);
  const auto rank = k > 0 ? static_cast<std::size_t>(k) : 0;
  const std::size_t index = std::min(rank > 0 ? rank - 1 : 0, ascending.size() - 1);
  return unsigned_count(ascending[index]);
}

template <class... Args>
std::expected<std::int64_t, CorvexaError> single_count(sqlite::Connection& c, std::string_view sql,
                                                       const Args&... args) {
  auto value = c.query_row<std::int64_t>(sql, args...);
  if (!value) return std::unexpected(memory_error(std::move(value.error())));
  return *value;
}

template <class... Args>
std::expected<double, CorvexaError> single_sum(sqlite::Connection& c, std::string_view sql, const Args&... args) {
  auto value = c.query_row<double>(sql, args...);
  if (!value) return std::unexpected(memory_error(std::move(value.error())));
  return *value;
}

template <class... Args>
std::expected<std::vector<std::int64_t>, CorvexaError> latencies(sqlite::Connection& c, std::string_view sql,
                                                                 const Args&... args) {
  auto stmt = c.prepare(sql);
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  if (auto bound = stmt->bind_all(args...); !bound) return std::unexpected(memory_error(std::move(bound.error())));
  std::vector<std::int64_t> out;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(memory_error(std::move(row.error())));
    if (!*row) return out;
    auto value = stmt->get<std::int64_t>(0);
    if (!value) return std::unexpected(memory_error(std::move(value.error())));
    out.push_back(*value);
  }
}

// Reads the single session row `stmt` selects (its first column the owner,
// or the id when `owner` is given); none when there is no row.
std::expected<std::optional<Session>, CorvexaError> read_one_session(sqlite::Connection& c, sqlite::Statement& stmt,
                                                                     std::optional<types::SessionId> id,
                                                                     std::optional<types::RadurId> owner) {
  auto row = stmt.step();
  if (!row) return std::unexpected(memory_error(std::move(row.error())));
  if (!*row) return std::optional<Session>();
  auto first = stmt.get<std::string>(0);
  if (!first) return std::unexpected(memory_error(std::move(first.error())));
  Session s;
  const std::string session_text = owner ? *first : id->to_string();
  if (auto read = detail::read_session_columns(c, session_text, stmt, s); !read) {
    return std::unexpected(std::move(read.error()));
  }
  if (owner) {
    auto parsed = types::SessionId::parse(*first);
    if (!parsed) return std::unexpected(CorvexaError::memory(parsed.error()));
    s.id = *parsed;
    s.radur_id = *owner;
  } else {
    auto parsed = types::RadurId::parse(*first);
    if (!parsed) return std::unexpected(CorvexaError::memory(parsed.error()));
    s.id = *id;
    s.radur_id = *parsed;
  }
  return std::optional<Session>(std::move(s));
}

}  // namespace

Json to_json(const RadurStats24h& stats) {
  Json prev = Json::object();
  prev["sessions_24h"] = stats.prev.sessions_24h;
  prev["cost_24h"] = finite_or_null(stats.prev.cost_24h);
  prev["p95_latency_ms"] = stats.prev.p95_latency_ms;
  Json out = Json::object();
  out["sessions_24h"] = stats.sessions_24h;
  out["cost_24h"] = finite_or_null(stats.cost_24h);
  out["p95_latency_ms"] = stats.p95_latency_ms;
  out["active_now"] = stats.active_now;
  out["samples"] = stats.samples;
  out["prev"] = std::move(prev);
  return out;
}

std::expected<std::optional<std::pair<Session, std::string>>, CorvexaError> SessionStore::get_session_with_created_at(
    types::SessionId id) const {
  using Result = std::optional<std::pair<Session, std::string>>;
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  // The cursor is not part of this view: a literal 0 stands in its column.
  auto stmt = (*c)->prepare(
      "SELECT radur_id, messages, context_window_tokens, label, model_override, messages_generation, peer_id, "
      "parent_session_id, pinned, branched_from, branched_from_turn, 0, routing_records, created_at "
      "FROM sessions WHERE id = ?1");
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  if (auto bound = stmt->bind_all(id.to_string()); !bound) return std::unexpected(memory_error(bound.error()));
  auto session = read_one_session(**c, *stmt, id, std::nullopt);
  if (!session) return std::unexpected(std::move(session.error()));
  if (!*session) return Result();
  auto created = stmt->get<std::string>(detail::kSessionColumnsEnd);
  if (!created) return std::unexpected(memory_error(std::move(created.error())));
  return Result(std::in_place, std::move(**session), std::move(*created));
}

std::expected<SessionSpend, CorvexaError> SessionStore::session_cost_and_tokens(types::SessionId id) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto stmt = (*c)->prepare(
      "SELECT COALESCE(SUM(cost_usd), 0.0), COALESCE(SUM(input_tokens + output_tokens), 0) FROM usage_events "
      "WHERE session_id = ?1");
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  if (auto bound = stmt->bind_all(id.to_string()); !bound) return std::unexpected(memory_error(bound.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(memory_error(std::move(row.error())));
  if (!*row) return std::unexpected(memory_error(sqlite::Connection::no_rows_error()));
  RowReader reader(*stmt);
  SessionSpend spend;
  spend.cost_usd = reader.get<double>(0);
  spend.total_tokens = unsigned_count(reader.get<std::int64_t>(1));
  if (reader.error()) return std::unexpected(memory_error(*reader.error()));
  return spend;
}

std::expected<std::optional<Session>, CorvexaError> SessionStore::get_session_by_label(types::RadurId agent,
                                                                                       std::string_view label) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto stmt = (*c)->prepare(fmt::format("SELECT id, {} FROM sessions WHERE radur_id = ?1 AND label = ?2 LIMIT 1",
                                        detail::kSessionColumns));
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  if (auto bound = stmt->bind_all(agent.to_string(), label); !bound) {
    return std::unexpected(memory_error(std::move(bound.error())));
  }
  return read_one_session(**c, *stmt, std::nullopt, agent);
}

std::expected<RadurStats24h, CorvexaError> SessionStore::radur_stats_24h(types::RadurId agent) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  // The canonical lower-case text, the form every writer stores.
  const std::string radur = agent.to_string();
  const core::Timestamp now = core::now_utc();
  const std::string since_24h = core::format_rfc3339_offset(now - kDay);
  const std::string since_48h = core::format_rfc3339_offset(now - 2 * kDay);
  const std::string since_5m = core::format_rfc3339_offset(now - kActiveWindow);
  sqlite::Connection& db = **c;

  RadurStats24h stats;
  auto sessions = single_count(db, "SELECT COUNT(*) FROM sessions WHERE radur_id = ?1 AND created_at >= ?2", radur,
                               since_24h);
  if (!sessions) return std::unexpected(std::move(sessions.error()));
  auto prev_sessions = single_count(
      db, "SELECT COUNT(*) FROM sessions WHERE radur_id = ?1 AND created_at >= ?2 AND created_at < ?3", radur,
      since_48h, since_24h);
  if (!prev_sessions) return std::unexpected(std::move(prev_sessions.error()));
  auto active = single_count(db, "SELECT COUNT(*) FROM sessions WHERE radur_id = ?1 AND updated_at >= ?2", radur,
                             since_5m);
  if (!active) return std::unexpected(std::move(active.error()));
  auto cost = single_sum(db, "SELECT COALESCE(SUM(cost_usd), 0.0) FROM usage_events WHERE radur_id = ?1 AND "
                             "timestamp >= ?2",
                         radur, since_24h);
  if (!cost) return std::unexpected(std::move(cost.error()));
  auto prev_cost = single_sum(db, "SELECT COALESCE(SUM(cost_usd), 0.0) FROM usage_events WHERE radur_id = ?1 AND "
                                  "timestamp >= ?2 AND timestamp < ?3",
                              radur, since_48h, since_24h);
  if (!prev_cost) return std::unexpected(std::move(prev_cost.error()));
  auto current = latencies(db, "SELECT latency_ms FROM usage_events WHERE radur_id = ?1 AND timestamp >= ?2 AND "
                               "latency_ms > 0 ORDER BY latency_ms ASC",
                           radur, since_24h);
  if (!current) return std::unexpected(std::move(current.error()));
  auto previous = latencies(db, "SELECT latency_ms FROM usage_events WHERE radur_id = ?1 AND timestamp >= ?2 AND "
                                "timestamp < ?3 AND latency_ms > 0 ORDER BY latency_ms ASC",
                            radur, since_48h, since_24h);
  if (!previous) return std::unexpected(std::move(previous.error()));

  stats.sessions_24h = unsigned_count(*sessions);
  stats.cost_24h = *cost;
  stats.p95_latency_ms = p95(*current);
  stats.active_now = unsigned_count(*active);
  stats.samples = current->size();
  stats.prev = RadurStatsPrev{unsigned_count(*prev_sessions), *prev_cost, p95(*previous)};
  return stats;
}

std::expected<RadurActivityMap, CorvexaError> SessionStore::radur_activity_24h() const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  const std::string since = core::format_rfc3339_offset(core::now_utc() - kDay);
  RadurActivityMap activity;
  // "+radur_id" keeps SQLite from grouping by an index on the agent column,
  // so the time-range index drives the scan.
  const auto gather = [&](std::string_view sql, auto&& apply) -> std::expected<void, CorvexaError> {
    auto stmt = (*c)->prepare(sql);
    if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
    if (auto bound = stmt->bind_all(since); !bound) return std::unexpected(memory_error(std::move(bound.error())));
    while (true) {
      auto row = stmt->step();
      if (!row) return std::unexpected(memory_error(std::move(row.error())));
      if (!*row) return {};
      auto radur = stmt->get<std::string>(0);
      if (!radur) return std::unexpected(memory_error(std::move(radur.error())));
      if (auto applied = apply(activity[*radur], *stmt); !applied) return applied;
    }
  };
  auto sessions = gather(
      "SELECT radur_id, COUNT(*) FROM sessions WHERE created_at >= ?1 GROUP BY +radur_id",
      [](RadurActivity& entry, const sqlite::Statement& stmt) -> std::expected<void, CorvexaError> {
        auto count = stmt.get<std::int64_t>(1);
        if (!count) return std::unexpected(memory_error(std::move(count.error())));
        entry.sessions = unsigned_count(*count);
        return {};
      });
  if (!sessions) return std::unexpected(std::move(sessions.error()));
  auto spend = gather(
      "SELECT radur_id, COALESCE(SUM(cost_usd), 0.0) FROM usage_events WHERE timestamp >= ?1 GROUP BY +radur_id",
      [](RadurActivity& entry, const sqlite::Statement& stmt) -> std::expected<void, CorvexaError> {
        auto cost = stmt.get<double>(1);
        if (!cost) return std::unexpected(memory_error(std::move(cost.error())));
        entry.cost = *cost;
        return {};
      });
  if (!spend) return std::unexpected(std::move(spend.error()));
  return activity;
}

}  // namespace corvexa::memory
