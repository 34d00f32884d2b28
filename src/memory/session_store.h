#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sqlite/connection.h"
#include "core/sqlite/error.h"
#include "memory/connection_pool.h"
#include "memory/session.h"
#include "types/error.h"
#include "types/identity/ids.h"
#include "types/message/session_todo.h"

namespace corvexa::memory {

// At most this many of the newest messages of a session are stored.
inline constexpr std::size_t kSessionHistoryCap = 2000;

// A to-do text may hold at most this many characters (Unicode scalar values,
// white space included).
inline constexpr std::size_t kSessionTodoMaxChars = 500;

// The sessions of every agent in the `sessions` table, with one full-text row
// per session in `sessions_fts` (its row id remembered in `sessions_fts_map`).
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

  // Writes `session` and replaces its full-text row, all in one transaction.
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

 private:
  std::shared_ptr<ConnectionPool> pool_;
};

// Removes the full-text row of the session `session_id` (id text) on `c`
// (typically inside the caller's transaction): by the row id its map row
// names, or, when the map row is missing or stale and the session existed
// before (`prior_exists`), by a scan for every row of the session. A session
// saved for the first time without a map row leaves the full-text table
// untouched. Answers the database error of the first failing statement.
std::expected<void, core::sqlite::Error> delete_session_fts_row(core::sqlite::Connection& c,
                                                                std::string_view session_id, bool prior_exists);

}  // namespace corvexa::memory
