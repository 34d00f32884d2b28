#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/serde/describe.h"
#include "core/sqlite/connection.h"
#include "core/sqlite/error.h"
#include "memory/session/canonical_session.h"
#include "memory/db/connection_pool.h"
#include "memory/session/session.h"
#include "memory/db/store_support.h"
#include "types/error.h"
#include "types/identity/ids.h"
#include "types/message/session_todo.h"

namespace corvexa::memory {

// At most this many of the newest messages of a session are stored.
inline constexpr std::size_t kSessionHistoryCap = 2000;

// A session search takes at most this many white-space separated terms.
inline constexpr std::size_t kSessionSearchMaxTerms = 16;

// A to-do text may hold at most this many characters (Unicode scalar values,
// white space included).
inline constexpr std::size_t kSessionTodoMaxChars = 500;

// One full-text hit of a session search.
struct SessionSearchResult {
  std::string session_id;  // as stored, not parsed
  std::string radur_id;    // as stored
  // An excerpt around the matches: the message text HTML-escaped, each match
  // wrapped in "<b>" and "</b>", cut parts marked "...".
  std::string snippet;
  double rank = 0;  // BM25: negative, smaller is better

  friend bool operator==(const SessionSearchResult&, const SessionSearchResult&) = default;
};

constexpr auto serde_describe(serde::Tag<SessionSearchResult>) {
  using R = SessionSearchResult;
  return serde::record<R>("SessionSearchResult", serde::field("session_id", &R::session_id),
                          serde::field("radur_id", &R::radur_id), serde::field("snippet", &R::snippet),
                          serde::field("rank", &R::rank));
}

// One session in the list of all sessions. Its JSON form is an object with
// these keys in this order; absent values are written null.
struct SessionListEntry {
  std::string session_id;
  std::string radur_id;
  std::uint64_t message_count = 0;
  std::uint64_t context_window_tokens = 0;
  std::string created_at;            // as stored
  std::optional<std::string> label;  // stored, else derived from the history
  std::optional<std::int64_t> duration_ms;
  std::optional<double> cost_usd;  // none when the sum is not finite
  std::uint64_t total_tokens = 0;
  bool pinned = false;
  std::optional<std::string> workspace_id;  // its own, else its agent's default

  friend bool operator==(const SessionListEntry&, const SessionListEntry&) = default;
};

constexpr auto serde_describe(serde::Tag<SessionListEntry>) {
  using E = SessionListEntry;
  using serde::field;
  return serde::record<E>("SessionListEntry", field("session_id", &E::session_id), field("radur_id", &E::radur_id),
                          field("message_count", &E::message_count),
                          field("context_window_tokens", &E::context_window_tokens),
                          field("created_at", &E::created_at), field("label", &E::label),
                          field("duration_ms", &E::duration_ms), field("cost_usd", &E::cost_usd),
                          field("total_tokens", &E::total_tokens), field("pinned", &E::pinned),
                          field("workspace_id", &E::workspace_id));
}

// One page of the list of all sessions, and how many sessions there are.
struct SessionPage {
  std::vector<SessionListEntry> sessions;
  std::uint64_t total = 0;
};

// One session in an agent's session list; `active` and `is_canonical` are
// the kernel's to set (whether a turn runs in it, whether it is the agent's
// current session).
struct RadurSessionEntry {
  std::string session_id;
  std::string radur_id;
  std::uint64_t message_count = 0;
  std::string created_at;
  std::optional<std::string> label;  // stored only
  bool pinned = false;
  std::optional<std::string> parent_session_id;
  std::optional<std::string> workspace_id;
  // Updated minus created, 0 when negative; none when either is not RFC 3339.
  std::optional<std::int64_t> duration_ms;
  std::optional<double> cost_usd;
  std::uint64_t total_tokens = 0;
  bool active = false;
  bool is_canonical = false;

  friend bool operator==(const RadurSessionEntry&, const RadurSessionEntry&) = default;
};

constexpr auto serde_describe(serde::Tag<RadurSessionEntry>) {
  using E = RadurSessionEntry;
  using serde::field;
  return serde::record<E>("RadurSessionEntry", field("session_id", &E::session_id), field("radur_id", &E::radur_id),
                          field("message_count", &E::message_count), field("created_at", &E::created_at),
                          field("label", &E::label), field("pinned", &E::pinned),
                          field("parent_session_id", &E::parent_session_id), field("workspace_id", &E::workspace_id),
                          field("duration_ms", &E::duration_ms), field("cost_usd", &E::cost_usd),
                          field("total_tokens", &E::total_tokens), field("active", &E::active),
                          field("is_canonical", &E::is_canonical));
}

// What the usage ledger records as spent in one session.
struct SessionSpend {
  double cost_usd = 0;
  std::uint64_t total_tokens = 0;
};

// The activity figures of one agent over the last 24 hours, and the same
// first three figures over the 24 hours before (`prev`).
struct RadurStatsPrev {
  std::uint64_t sessions_24h = 0;
  double cost_24h = 0;
  std::uint64_t p95_latency_ms = 0;
};
struct RadurStats24h {
  std::uint64_t sessions_24h = 0;    // created at or after now - 24 h
  double cost_24h = 0;               // usage events at or after now - 24 h
  std::uint64_t p95_latency_ms = 0;  // nearest rank, positive latencies only
  std::uint64_t active_now = 0;      // updated at or after now - 300 s
  std::uint64_t samples = 0;         // latencies the percentile was taken from
  RadurStatsPrev prev;
};

// Sessions created and money spent per agent (id text as stored) in the
// last 24 hours; agents without either are absent.
struct RadurActivity {
  std::uint64_t sessions = 0;
  double cost = 0;
};
using RadurActivityMap = std::map<std::string, RadurActivity>;

// The JSON forms of the statistics; a cost that is not finite is written null.
Json to_json(const RadurStats24h& stats);

// The sessions of every agent in the `sessions` table, their messages one row
// each in `session_messages`, and one full-text row in `sessions_fts` per
// message that has text (see session_history.h).
//
// Threading: a cheap handle sharing the pool; use from any thread. Each
// operation blocks its caller for its statements on a pooled connection of its
// own. Writes of several statements run in one immediate transaction, so
// concurrent saves are serialised by the database (the last save wins; the
// store never compares generations).
class SessionStore {
 public:
  explicit SessionStore(std::shared_ptr<ConnectionPool> pool) : pool_(std::move(pool)) {}

  // The stored session, or none when no row has that id (absence is not an
  // error here; callers decide). The agent id, the history and the token
  // count must read: a wrong column type or an agent id that is not a UUID is
  // a Memory error, a history that does not decode a Serialization error.
  // Every other column is read tolerantly: a value of the wrong type counts as
  // absent or zero, a malformed lineage id or routing blob as absent (with a
  // warning), and the compaction cursor is clamped to the loaded history.
  std::expected<std::optional<Session>, types::CorvexaError> get_session(types::SessionId id) const;

  // The owner, model override, token estimate and peer of a session without
  // reading its history; none when there is no such row.
  std::expected<std::optional<SessionMeta>, types::CorvexaError> session_meta(types::SessionId id) const;

  // Writes `session`, all in one transaction. A history that only grew since
  // it was stored (its generation rose by the number of new messages, and the
  // message before them is the newest stored one) gets just the new messages
  // appended and indexed; any other history is written again whole, with its
  // full-text rows. So a turn's save costs what the turn added, whatever the
  // length of the session.
  // Only the newest kSessionHistoryCap messages are stored (with a warning);
  // the routing records and the compaction cursor are shifted with that cut so
  // they keep naming the same messages. The caller's record is not changed.
  // A new row takes every column; an existing row keeps its agent, creation
  // time, lineage and pin. The model override and workspace are never
  // written here.
  std::expected<void, types::CorvexaError> save_session(const Session& session) const;

  // Sets (or clears) one column and `updated_at`. An id with no row succeeds
  // and changes nothing; the full-text row is not touched.
  std::expected<void, types::CorvexaError> set_session_label(types::SessionId id,
                                                             std::optional<std::string_view> label) const;
  std::expected<void, types::CorvexaError> set_session_model_override(types::SessionId id,
                                                                      std::optional<std::string_view> model) const;

  // To-do items of a session, in `session_todos`. These calls do not check who
  // owns the session: the kernel does that before calling. Item ids are used
  // as given, never parsed, and always matched together with the session, so
  // the items of another session are invisible. Items outlive their session.

  // The items of `session`, oldest first (equal creation times keep insertion
  // order). A row that does not read, its status included, fails the whole
  // call with a Memory error carrying the database error.
  std::expected<std::vector<types::SessionTodo>, types::CorvexaError> list_session_todos(
      types::SessionId session) const;

  // Stores a new pending item with `text` exactly as given (untrimmed) and
  // answers it. InvalidInput "todo text must not be empty" for a text of white
  // space only, "todo text must be 500 characters or fewer" for a longer one.
  // `text` must be valid UTF-8.
  std::expected<types::SessionTodo, types::CorvexaError> create_session_todo(types::SessionId session,
                                                                             std::string_view text) const;

  // Writes `status` (even when unchanged) and answers the item read back; none
  // when the session has no item `item_id`. A delete racing between the write
  // and the read-back gives a Memory error ("query returned no rows").
  std::expected<std::optional<types::SessionTodo>, types::CorvexaError> set_session_todo_status(
      types::SessionId session, std::string_view item_id, types::TodoStatus status) const;

  // True when exactly one item was deleted.
  std::expected<bool, types::CorvexaError> delete_session_todo(types::SessionId session,
                                                               std::string_view item_id) const;

  // The canonical cross-channel session of an agent (see canonical_session.h).

  // The agent's record; a fresh empty one when it has no row.
  std::expected<CanonicalSession, types::CorvexaError> load_canonical(types::RadurId agent) const;

  // Appends `added`, tagged with `session`, and compacts past `threshold`
  // (kCanonicalCompactionThreshold when none), all in one immediate
  // transaction; answers the record as saved. Every failure leaves the row
  // as it was.
  std::expected<CanonicalSession, types::CorvexaError> append_canonical(
      types::RadurId agent, std::span<const types::Message> added, std::optional<std::size_t> threshold,
      std::optional<types::SessionId> session) const;

  // The summary and recent messages a turn of `session` sees.
  std::expected<CanonicalContext, types::CorvexaError> canonical_context(
      types::RadurId agent, std::optional<types::SessionId> session) const;

  // Removes the agent's row; a missing row is not an error.
  std::expected<void, types::CorvexaError> delete_canonical_session(types::RadurId agent) const;

  // Records the outcome of summarising `session`: the summary, its owner and
  // token count in the canonical row (history and its cursor untouched), and
  // the session's new compaction cursor, together or not at all.
  std::expected<void, types::CorvexaError> store_compaction_state(types::RadurId agent, types::SessionId session,
                                                                  std::string_view summary,
                                                                  std::uint32_t summary_tokens,
                                                                  std::size_t cursor) const;

  // Queries over many sessions. Ids are bound as their lower-case text.

  // The agent's session ids, newest created first; rows that do not read or
  // hold no UUID are skipped.
  std::expected<std::vector<types::SessionId>, types::CorvexaError> get_radur_session_ids(
      types::RadurId agent) const;

  // The agent's sessions updated strictly after `since_ms` (milliseconds
  // since the epoch; a value the time type cannot hold means the epoch),
  // `exclude` left out: their number, or at most `limit` ids (as stored),
  // most recently updated first.
  std::expected<std::uint64_t, types::CorvexaError> count_radur_sessions_touched_since(
      types::RadurId agent, std::int64_t since_ms, std::optional<types::SessionId> exclude) const;
  std::expected<std::vector<std::string>, types::CorvexaError> list_radur_sessions_touched_since(
      types::RadurId agent, std::int64_t since_ms, std::uint32_t limit,
      std::optional<types::SessionId> exclude) const;

  // Removes the agent's sessions and their full-text rows in one
  // transaction. Canonical row, usage, to-do items and steps stay.
  std::expected<void, types::CorvexaError> delete_radur_sessions(types::RadurId agent) const;

  // --- One session's lineage (session_lineage.cpp) --------------------------
  // Removes one session's row and its full-text rows in one transaction; its
  // children and branches stay. Deleting an id with no row is no error.
  std::expected<void, types::CorvexaError> delete_session(types::SessionId id) const;
  // Removes the session and, at any depth, every session whose parent link
  // leads back to it (branches do not follow), with their full-text rows, in
  // one transaction. Answers the ids it selected, the given one first when
  // stored. A cycle of parent links ends the walk.
  std::expected<std::vector<types::SessionId>, types::CorvexaError> delete_session_tree(types::SessionId id) const;
  // Keeps the first `keep_len` messages of the stored session, raises its
  // generation and saves it. Memory errors "session not found: <id>" and
  // "truncate_session_at: keep_len <n> exceeds <count> messages".
  std::expected<Session, types::CorvexaError> truncate_session_at(types::SessionId id, std::size_t keep_len) const;
  // Stores a new session of the source's agent holding copies of the
  // source's messages 0..=`turn_index` and the routing records among them,
  // labelled "<source label or first 8 id characters> · branch", with
  // `branched_from` naming the source. Memory errors "session not found:
  // <id>" and "create_branch_session: turn_index <i> out of range for <n>
  // messages".
  std::expected<Session, types::CorvexaError> create_branch_session(types::SessionId source,
                                                                    std::size_t turn_index) const;

  std::expected<std::uint64_t, types::CorvexaError> count_sessions() const;

  // A page of all sessions, newest created first, and the total. Only the
  // messages a derived label and the duration need are decoded: the first
  // user message and the first and last with a timestamp; a history whose
  // array or whose needed messages do not read counts as empty. SQLite's
  // LIMIT and OFFSET rules apply (a negative limit is none).
  std::expected<SessionPage, types::CorvexaError> list_sessions_paginated(std::int64_t limit,
                                                                          std::int64_t offset) const;

  // Every session of the agent, newest created first, with `active` and
  // `is_canonical` left false for the kernel to set.
  std::expected<std::vector<RadurSessionEntry>, types::CorvexaError> list_radur_sessions(
      types::RadurId agent) const;

  // One page of the sessions whose indexed text holds every white-space
  // separated term of `query` (each term a quoted phrase: no query syntax
  // reaches the index), within `agent` when given, best rank first, ties by
  // session id; a session's rank and snippet are those of its best matching
  // message. An empty or blank query answers no hits without a query; more
  // than kSessionSearchMaxTerms terms is InvalidInput.
  std::expected<std::vector<SessionSearchResult>, types::CorvexaError> search_sessions_paginated(
      std::string_view query, std::optional<types::RadurId> agent, std::size_t limit, std::size_t offset) const;

  // Retention, each in one immediate transaction: full-text rows first, then
  // the sessions, then parent links that name a removed session are cleared.
  // Answers the ids of the removed sessions that parse (0 days or 0 kept:
  // nothing, without touching the database).

  // Removes every session not updated within the last `days` days.
  std::expected<std::vector<types::SessionId>, types::CorvexaError> prune_expired_sessions(
      std::uint32_t days) const;
  // Keeps each agent's `keep` most recently updated sessions, removes the rest.
  std::expected<std::vector<types::SessionId>, types::CorvexaError> prune_excess_sessions(
      std::uint32_t keep) const;

  // Read-only views of one session.

  // The session as get_session reads it (compaction cursor left at 0) and its
  // creation time as stored.
  std::expected<std::optional<std::pair<Session, std::string>>, types::CorvexaError> get_session_with_created_at(
      types::SessionId id) const;
  // The spend of the session's usage events (0 when none).
  std::expected<SessionSpend, types::CorvexaError> session_cost_and_tokens(types::SessionId id) const;
  // Some session of `agent` whose label equals `label` exactly; none when no
  // session carries it.
  std::expected<std::optional<Session>, types::CorvexaError> get_session_by_label(types::RadurId agent,
                                                                                  std::string_view label) const;

  // The activity figures of one agent, and of every agent at once.
  std::expected<RadurStats24h, types::CorvexaError> radur_stats_24h(types::RadurId agent) const;
  std::expected<RadurActivityMap, types::CorvexaError> radur_activity_24h() const;

 private:
  std::shared_ptr<ConnectionPool> pool_;
};

// Removes the one full-text row a session saved in the older whole-history
// form has, `session_id` (id text) on `c`
// (typically inside the caller's transaction): by the row id its map row
// names, or, when the map row is missing or stale and the session existed
// before (`prior_exists`), by a scan for every row of the session. A session
// saved for the first time without a map row leaves the full-text table
// untouched. Answers the database error of the first failing statement.
std::expected<void, core::sqlite::Error> delete_session_fts_row(core::sqlite::Connection& c,
                                                                std::string_view session_id, bool prior_exists);

// The session ids column 0 of `sql` (with `param` bound as ?1) selects on `c`;
// a text that is not a UUID is skipped, a row that does not read fails.
std::expected<std::vector<types::SessionId>, types::CorvexaError> select_session_ids_in_tx(
    core::sqlite::Connection& c, std::string_view sql, const Param& param);

// Clears every parent link that names no existing session.
std::expected<void, types::CorvexaError> reconcile_dangling_parent_ids(core::sqlite::Connection& c);

// The match expression of a search text: each white-space separated term
// quoted as a phrase (its quotes doubled), joined by spaces; empty for a
// blank text.
std::string session_match_expression(std::string_view query);
// The same terms, each quoted, one per element.
std::vector<std::string> session_match_terms(std::string_view query);

}  // namespace corvexa::memory
