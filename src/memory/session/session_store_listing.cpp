// Queries over many sessions: ids, touched-since counts, the session lists
// with their spend, the count, and removing all of an agent's sessions.

#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/serde/msgpack_items.h"
#include "core/sqlite/transaction.h"
#include "core/time.h"
#include "memory/db/radur_tables.h"
#include "memory/db/store_support.h"
#include "memory/session/session_history.h"
#include "memory/session/session_rows.h"
#include "memory/session/session_store.h"

namespace corvexa::memory {

namespace sqlite = core::sqlite;
using detail::tolerant;
using detail::unsigned_count;
using types::CorvexaError;

namespace {

// The group of agent tables that holds the sessions and their full-text rows.
constexpr int kSessionTableGroup = 0;

// The spend of a session and its effective workspace (its own, else its
// agent's default), as columns of a listing over `sessions s`. Each sum reads
// only the session's own usage rows through their index.
constexpr std::string_view kSpendAndWorkspaceColumns =
    "COALESCE((SELECT SUM(u.cost_usd) FROM usage_events u WHERE u.session_id = s.id), 0.0), "
    "COALESCE((SELECT SUM(u.input_tokens + u.output_tokens) FROM usage_events u WHERE u.session_id = s.id), 0), "
    "COALESCE(s.workspace_id, (SELECT w.id FROM workspaces w WHERE w.radur_id = s.radur_id AND w.is_default = 1 "
    "LIMIT 1))";

// The three columns of kSpendAndWorkspaceColumns, read from `first` on.
struct ListedSpend {
  std::optional<double> cost_usd;  // none when not finite
  std::uint64_t total_tokens = 0;
  std::optional<std::string> workspace_id;
};

// The caller appends kSpendAndWorkspaceColumns as the last columns of its select and passes the
// index of the first one, so adding a column before them means raising `first` too. Read failures
// are not reported here; they stay in `reader`, whose error the caller must check before using the
// result.
ListedSpend read_spend(RowReader& reader, int first) {
  ListedSpend spend;
  // COALESCE turns a session without usage rows into 0.0, so such a session has a cost of zero,
  // while none is left for a sum that is infinite.
  const double cost = reader.get<double>(first);
  if (std::isfinite(cost)) spend.cost_usd = cost;
  spend.total_tokens = unsigned_count(reader.get<std::int64_t>(first + 1));
  spend.workspace_id = reader.get<std::optional<std::string>>(first + 2);
  return spend;
}

// What a listing shows of a history: the derived label and the duration.
struct HistoryOutline {
  std::optional<std::string> label;
  // Set only when the last timestamp is later than the first, so a history with a single
  // timestamped message has no duration rather than 0.
  std::optional<std::int64_t> duration_ms;
};

// The outline of a stored history, decoding only the messages it needs: the
// first user message (when no label is stored) and the first and last
// messages with a timestamp. `each(newest_first, visit)` hands the stored
// messages' bytes to `visit` in that order until it answers false, and
// answers whether the history could be read. A history that does not read,
// or a message among those needed that does not decode, counts as empty.
template <class Each>
HistoryOutline outline_history(Each each, bool want_label) {
  // Runs up to two passes. With a system message without a time, a user message at 1,000 ms and a
  // reply at 4,000 ms, the forward pass stops at the user message with label and start, the
  // backward pass stops at the reply, and the duration is 3,000.
  HistoryOutline outline;
  std::optional<types::Timestamp> first;
  std::optional<types::Timestamp> last;
  // The visitor answers false both when it has what it needs and when a message does not decode;
  // this flag tells the two apart after the pass.
  bool broken = false;
  const auto decoded = [&](std::span<const std::uint8_t> bytes) -> std::optional<types::Message> {
    auto m = detail::decode_history_message(bytes);
    if (!m) broken = true;
    return m ? std::optional(std::move(*m)) : std::nullopt;
  };
  bool read = each(false, [&](std::span<const std::uint8_t> bytes) {
    const auto m = decoded(bytes);
    if (!m) return false;
    // Messages may lack a timestamp, so this stays none until the first one that has it.
    if (!first) first = m->timestamp;
    if (want_label && m->role == types::Role::User) {
      outline.label = derive_session_label(std::span(&*m, 1));
      // The search for a label ends at the first user message, whatever label that message gives.
      want_label = false;
    }
    // Goes on while either the start time or a wanted label is still missing, so a history without
    // any user message is decoded to its end when a label is wanted.
    return !first || want_label;
  });
  // This also drops a label or start time found before the failure, so a partly read history never
  // shows a partial outline.
  if (!read || broken) return {};
  // Without a first timestamp the forward pass has already seen every message and found none, so a
  // backward pass could add nothing.
  if (first) {
    read = each(true, [&](std::span<const std::uint8_t> bytes) {
      const auto m = decoded(bytes);
      if (!m) return false;
      last = m->timestamp;
      // Stops at the newest message that has a timestamp. At the latest this is the message that
      // gave `first`, in which case both are equal.
      return !last;
    });
    if (!read || broken) return {};
  }
  // Equal or reversed timestamps leave the duration none, unlike stored_duration_ms, which answers
  // 0 for them.
  if (first && last && *last > *first) {
    outline.duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(*last - *first).count();
  }
  return outline;
}

// The outline of a session, from its older whole-history blob while it has
// one, else from its rows.
HistoryOutline outline_session(sqlite::Connection& c, std::string_view session_id,
                               std::span<const std::uint8_t> blob, bool want_label) {
  // The marker in the messages column means that the history lives in rows; any other content is
  // taken as the whole history in one msgpack array.
  if (!is_row_history_marker(blob)) {
    // Only splits the array into the bytes of its items; a message is decoded when outline_history
    // visits it, which keeps long histories cheap to list.
    auto items = serde::msgpack_array_items(blob);
    if (!items) return {};
    return outline_history(
        [&](bool newest_first, auto visit) {
          for (std::size_t i = 0; i < items->size(); ++i) {
            // With three items the newest-first order is 2, 1, 0. The index is computed from an
            // upward count because an unsigned index counting down could not go below 0 to end the
            // loop.
            if (!visit((*items)[newest_first ? items->size() - 1 - i : i])) break;
          }
          // True even after an early stop, since stopping is the visitor's choice and not a failed
          // read.
          return true;
        },
        want_label);
  }
  return outline_history(
      [&](bool newest_first, auto visit) {
        // The error itself is dropped here: rows that cannot be read give an empty outline and do
        // not fail the listing.
        return visit_history_rows(c, session_id, newest_first, visit).has_value();
      },
      want_label);
}

// `since_ms` as the stored time text; outside the time type's range, the epoch.
std::string since_text(std::int64_t since_ms) {
  using std::chrono::milliseconds;
  // Timestamps count nanoseconds, so milliseconds are multiplied by 1,000,000 on conversion. The
  // largest value that fits is 9,223,372,036,854 ms, about 292 years on either side of 1970; one
  // more would overflow.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000;
  const std::int64_t ms = since_ms > kLimit || since_ms < -kLimit ? 0 : since_ms;
  // The queries compare this with `updated_at` as text, so it must keep the format in which the
  // stored times are written.
  return core::format_rfc3339_offset(core::Timestamp(milliseconds(ms)));
}

// Runs a prepared statement and maps every row with `map`; the first failing
// row fails the call.
template <class T, class Map>
std::expected<std::vector<T>, CorvexaError> collect(sqlite::Statement& stmt, Map map) {
  // The parameters must be bound before the call. `map` sees the statement on its current row and
  // must take what it needs from it, because the next step moves on. A failure discards the items
  // gathered so far.
  std::vector<T> out;
  while (true) {
    auto row = stmt.step();
    if (!row) return std::unexpected(memory_error(std::move(row.error())));
    if (!*row) return out;
    auto item = map(stmt);
    if (!item) return std::unexpected(std::move(item.error()));
    out.push_back(std::move(*item));
  }
}

// Whole milliseconds from `created` to `updated`, 0 when negative; none when
// either is not RFC 3339.
std::optional<std::int64_t> stored_duration_ms(const std::string& created, const std::string& updated) {
  auto from = core::parse_rfc3339(created);
  auto to = core::parse_rfc3339(updated);
  if (!from || !to) return std::nullopt;
  // The cast cuts toward zero, so 1.9 ms becomes 1 and half a millisecond becomes 0.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*to - *from).count();
  return ms > 0 ? ms : 0;
}

}  // namespace

// Newest created first. An id that cannot be read or parsed is skipped, so the result can be
// shorter than the number of rows; only a failing query fails the call.
std::expected<std::vector<types::SessionId>, CorvexaError> SessionStore::get_radur_session_ids(
    types::RadurId agent) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto stmt = (*c)->prepare("SELECT id FROM sessions WHERE radur_id = ?1 ORDER BY created_at DESC");
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  if (auto bound = stmt->bind_all(agent.to_string()); !bound) return std::unexpected(memory_error(bound.error()));
  std::vector<types::SessionId> ids;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(memory_error(std::move(row.error())));
    if (!*row) return ids;
    auto text = stmt->read_text(0);
    if (!text) continue;
    if (auto id = types::SessionId::parse(*text)) ids.push_back(*id);
  }
}

// The comparison is strict: a session updated exactly at `since_ms` does not count. A `since_ms`
// outside the time range becomes the epoch, which widens the count to everything updated after
// 1970.
std::expected<std::uint64_t, CorvexaError> SessionStore::count_radur_sessions_touched_since(
    types::RadurId agent, std::int64_t since_ms, std::optional<types::SessionId> exclude) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  const std::string since = since_text(since_ms);
  // Two statement texts, because ?3 exists only when there is a session to leave out.
  auto count = exclude ? (*c)->query_row<std::int64_t>(
                             "SELECT COUNT(*) FROM sessions WHERE radur_id = ?1 AND updated_at > ?2 AND id != ?3",
                             agent.to_string(), since, exclude->to_string())
                       : (*c)->query_row<std::int64_t>(
                             "SELECT COUNT(*) FROM sessions WHERE radur_id = ?1 AND updated_at > ?2",
                             agent.to_string(), since);
  if (!count) return std::unexpected(memory_error(std::move(count.error())));
  return unsigned_count(*count);
}

// Selects by the same condition as count_radur_sessions_touched_since, most recently updated
// first, so a change to the filter belongs in both. A `limit` of 0 gives an empty list.
std::expected<std::vector<std::string>, CorvexaError> SessionStore::list_radur_sessions_touched_since(
    types::RadurId agent, std::int64_t since_ms, std::uint32_t limit, std::optional<types::SessionId> exclude) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  const std::string since = since_text(since_ms);
  auto stmt = (*c)->prepare(exclude ? "SELECT id FROM sessions WHERE radur_id = ?1 AND updated_at > ?2 AND id != ?3 "
                                      "ORDER BY updated_at DESC LIMIT ?4"
                                    : "SELECT id FROM sessions WHERE radur_id = ?1 AND updated_at > ?2 "
                                      "ORDER BY updated_at DESC LIMIT ?3");
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  // The limit is ?4 with an exclusion and ?3 without, so the order of the bound values must follow
  // the statement chosen above.
  auto bound = exclude ? stmt->bind_all(agent.to_string(), since, exclude->to_string(), std::int64_t{limit})
                       : stmt->bind_all(agent.to_string(), since, std::int64_t{limit});
  if (!bound) return std::unexpected(memory_error(std::move(bound.error())));
  // The ids are answered as stored text without parsing, so a malformed id is listed here where
  // get_radur_session_ids would skip it.
  return collect<std::string>(*stmt, [](const sqlite::Statement& row) -> std::expected<std::string, CorvexaError> {
    auto id = row.get<std::string>(0);
    if (!id) return std::unexpected(memory_error(std::move(id.error())));
    return std::move(*id);
  });
}

std::expected<void, CorvexaError> SessionStore::delete_radur_sessions(types::RadurId agent) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  // One transaction covers the sessions and their full-text rows, so that neither is removed
  // without the other; the commit is reached only when the deletes succeeded.
  auto tx = sqlite::Transaction::begin(**c);
  if (!tx) return std::unexpected(memory_error(std::move(tx.error())));
  if (auto deleted = execute_radur_deletes(*tx, agent.to_string(), kSessionTableGroup); !deleted) {
    return std::unexpected(std::move(deleted.error()));
  }
  if (auto committed = tx->commit(); !committed) return std::unexpected(memory_error(std::move(committed.error())));
  return {};
}

std::expected<std::uint64_t, CorvexaError> SessionStore::count_sessions() const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto count = (*c)->query_row<std::int64_t>("SELECT COUNT(*) FROM sessions");
  if (!count) return std::unexpected(memory_error(std::move(count.error())));
  return unsigned_count(*count);
}

// The total counts all sessions, regardless of limit and offset, so a caller can work out the
// number of pages. As SQLite defines them, a negative limit means no upper bound and a negative
// offset counts as 0.
std::expected<SessionPage, CorvexaError> SessionStore::list_sessions_paginated(std::int64_t limit,
                                                                              std::int64_t offset) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto total = (*c)->query_row<std::int64_t>("SELECT COUNT(*) FROM sessions");
  if (!total) return std::unexpected(memory_error(std::move(total.error())));
  // Eight columns come before the spend columns, hence the 8 passed to read_spend below; the
  // numbers in the row mapping follow this order.
  auto stmt = (*c)->prepare(fmt::format(
      "SELECT s.id, s.radur_id, s.messages, s.context_window_tokens, s.created_at, s.label, s.message_count, "
      "s.pinned, {} FROM sessions s ORDER BY s.created_at DESC LIMIT ?1 OFFSET ?2",
      kSpendAndWorkspaceColumns));
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  if (auto bound = stmt->bind_all(limit, offset); !bound) return std::unexpected(memory_error(bound.error()));
  using Entry = SessionListEntry;
  // The mapping needs the connection as well as the row: for a session with row history,
  // outline_session runs a further query while this statement is still stepping.
  auto entries = collect<Entry>(*stmt, [&](const sqlite::Statement& row) -> std::expected<Entry, CorvexaError> {
    RowReader reader(row);
    Entry e;
    e.session_id = reader.get<std::string>(0);
    e.radur_id = reader.get<std::string>(1);
    e.context_window_tokens = unsigned_count(reader.get<std::int64_t>(3));
    e.created_at = reader.get<std::string>(4);
    e.label = reader.get<std::optional<std::string>>(5);
    e.message_count = unsigned_count(reader.get<std::int64_t>(6));
    e.pinned = reader.get<std::int64_t>(7) != 0;
    ListedSpend spend = read_spend(reader, 8);
    auto blob = row.read_blob(2);
    if (!blob) return std::unexpected(memory_error(std::move(blob.error())));
    // One check covers all reads through `reader`, and it comes before outline_session, which uses
    // the session id just read.
    if (reader.error()) return std::unexpected(memory_error(*reader.error()));
    // A label is derived only when the column is NULL; an empty stored label counts as a label and
    // is kept.
    HistoryOutline outline = outline_session(**c, e.session_id, *blob, !e.label.has_value());
    if (!e.label) e.label = std::move(outline.label);
    // Measured between message timestamps, whereas list_radur_sessions takes the span from the
    // creation to the last update, so the two lists can show different durations for one session.
    e.duration_ms = outline.duration_ms;
    e.cost_usd = spend.cost_usd;
    e.total_tokens = spend.total_tokens;
    e.workspace_id = std::move(spend.workspace_id);
    return e;
  });
  if (!entries) return std::unexpected(std::move(entries.error()));
  return SessionPage{std::move(*entries), unsigned_count(*total)};
}

// Leaves the messages column alone: the label is the stored one or none, and the duration comes
// from the row's two times. This keeps the cost independent of the length of the histories.
std::expected<std::vector<RadurSessionEntry>, CorvexaError> SessionStore::list_radur_sessions(
    types::RadurId agent) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto stmt = (*c)->prepare(fmt::format(
      "SELECT s.id, s.message_count, s.created_at, s.updated_at, s.label, s.pinned, s.parent_session_id, {} "
      "FROM sessions s WHERE s.radur_id = ?1 ORDER BY s.created_at DESC",
      kSpendAndWorkspaceColumns));
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  const std::string radur = agent.to_string();
  if (auto bound = stmt->bind_all(radur); !bound) return std::unexpected(memory_error(bound.error()));
  using Entry = RadurSessionEntry;
  return collect<Entry>(*stmt, [&radur](const sqlite::Statement& row) -> std::expected<Entry, CorvexaError> {
    RowReader reader(row);
    Entry e;
    e.session_id = reader.get<std::string>(0);
    // Not selected, since the WHERE clause fixes it to the agent's id for each row.
    e.radur_id = radur;
    e.message_count = unsigned_count(reader.get<std::int64_t>(1));
    e.created_at = reader.get<std::string>(2);
    // Needed only for the duration below.
    const auto updated = reader.get<std::string>(3);
    e.label = reader.get<std::optional<std::string>>(4);
    e.pinned = reader.get<std::int64_t>(5) != 0;
    e.parent_session_id = reader.get<std::optional<std::string>>(6);
    ListedSpend spend = read_spend(reader, 7);
    if (reader.error()) return std::unexpected(memory_error(*reader.error()));
    e.workspace_id = std::move(spend.workspace_id);
    e.duration_ms = stored_duration_ms(e.created_at, updated);
    e.cost_usd = spend.cost_usd;
    e.total_tokens = spend.total_tokens;
    return e;
  });
}

// `sql` must have one parameter and the session id in its first column. Retention calls this
// inside its transaction before deleting by the same selection, as afterwards the rows would be
// gone.
std::expected<std::vector<types::SessionId>, CorvexaError> select_session_ids_in_tx(sqlite::Connection& c,
                                                                                    std::string_view sql,
                                                                                    const Param& param) {
  auto stmt = c.prepare(sql);
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  // Binds the alternative that `param` holds with its own type: retention passes a time text for
  // the age rule and an integer for the count rule.
  auto bound = std::visit([&](const auto& value) { return stmt->bind(1, value); }, param);
  if (!bound) return std::unexpected(memory_error(std::move(bound.error())));
  std::vector<types::SessionId> ids;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(memory_error(std::move(row.error())));
    if (!*row) return ids;
    auto text = stmt->read_text(0);
    // Unlike in get_radur_session_ids, an unreadable id fails the call, which stops retention
    // before it deletes anything.
    if (!text) return std::unexpected(memory_error(std::move(text.error())));
    // An id that reads but does not parse is left out of the answer, though a delete by the same
    // selection still removes its row.
    if (auto id = types::SessionId::parse(*text)) ids.push_back(*id);
  }
}

// Run this after the deletes and in their transaction. If A is the parent of B and A was removed,
// B stays and becomes a session without a parent. Running it again changes nothing.
std::expected<void, CorvexaError> reconcile_dangling_parent_ids(sqlite::Connection& c) {
  auto updated = c.execute(
      "UPDATE sessions SET parent_session_id = NULL WHERE parent_session_id IS NOT NULL "
      "AND parent_session_id NOT IN (SELECT id FROM sessions)");
  if (!updated) return std::unexpected(memory_error(std::move(updated.error())));
  return {};
}

}  // namespace corvexa::memory
