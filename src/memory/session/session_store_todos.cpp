// The to-do items of a session, kept in `session_todos` beside the sessions.

#include <sqlite3.h>

#include <fmt/format.h>

#include <string>
#include <utility>

#include "core/serde/serde.h"
#include "core/text.h"
#include "core/time.h"
#include "core/uuid.h"
#include "memory/db/store_support.h"
#include "memory/session/session_store.h"

namespace corvexa::memory {

namespace sqlite = core::sqlite;
using types::CorvexaError;
using types::SessionTodo;
using types::TodoStatus;

namespace {

constexpr std::string_view kEmptyTextMessage = "todo text must not be empty";
// The number is written out here while the check uses kSessionTodoMaxChars, so both must change
// together.
constexpr std::string_view kLongTextMessage = "todo text must be 500 characters or fewer";
// The status is the fourth column of both selects below; moving it there means changing this
// index.
constexpr int kStatusColumn = 3;

// The five columns in the order map_todo_row reads them.
constexpr std::string_view kListSql =
    "SELECT id, session_id, text, status, created_at FROM session_todos WHERE session_id = ?1 "
    "ORDER BY created_at ASC, rowid ASC";
// Selects the same columns in the same order as kListSql, because map_todo_row reads the rows of
// both.
constexpr std::string_view kReadBackSql =
    "SELECT id, session_id, text, status, created_at FROM session_todos WHERE id = ?1 AND session_id = ?2";

// Unicode scalar values of valid UTF-8 text: every byte that does not continue
// a sequence starts one.
std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  // Continuation bytes have the form 10xxxxxx. For the euro sign, bytes E2 82 AC, only E2 differs
  // from 0x80 under the mask, so three bytes count as one.
  for (const char ch : text) count += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
  return count;
}

// One row of the five columns as an item. The status is read first, so a row
// with a status that is neither "pending" nor "done" fails naming that text.
std::expected<SessionTodo, sqlite::Error> map_todo_row(const sqlite::Statement& stmt) {
  auto status_text = stmt.get<std::string>(kStatusColumn);
  if (!status_text) return std::unexpected(std::move(status_text.error()));
  // Reads the names that serde::name_of writes on insert and update, so renaming a status would
  // make rows already stored fail here.
  const auto status = serde::from_name<types::TodoStatus>(*status_text);
  if (!status) {
    // Built as a database error so that callers handle a bad status in the same way as a failed
    // read.
    return std::unexpected(sqlite::Error(SQLITE_MISMATCH, SQLITE_MISMATCH,
                                         fmt::format("unknown session todo status '{}'", *status_text)));
  }
  RowReader row(stmt);
  SessionTodo todo;
  todo.id = row.get<std::string>(0);
  todo.session_id = row.get<std::string>(1);
  todo.text = row.get<std::string>(2);
  todo.status = *status;
  todo.created_at = row.get<std::string>(4);
  // Checked once after all the reads, before the item is handed out.
  if (row.error()) return std::unexpected(*row.error());
  return todo;
}

// The first item the prepared `stmt` yields; no row is the database's no-rows
// error.
std::expected<SessionTodo, sqlite::Error> first_todo(sqlite::Statement& stmt) {
  auto has_row = stmt.step();
  if (!has_row) return std::unexpected(std::move(has_row.error()));
  // An error and not an empty result, because the caller asks only after its update has matched
  // the item.
  if (!*has_row) return std::unexpected(sqlite::Connection::no_rows_error());
  return map_todo_row(stmt);
}

// A failed write: its own prefix and the database's text, no source attached.
CorvexaError write_error(std::string_view prefix, const sqlite::Error& error) {
  return CorvexaError::memory_msg(fmt::format("{}{}", prefix, error.display()));
}

}  // namespace

// Oldest first, with the row id deciding between equal creation times. A session without items
// gives an empty list, while a single row that does not map fails the whole call.
std::expected<std::vector<SessionTodo>, CorvexaError> SessionStore::list_session_todos(
    types::SessionId session) const {
  const std::string session_text = session.to_string();
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto stmt = (*c)->prepare(kListSql);
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  if (auto bound = stmt->bind_all(session_text); !bound) return std::unexpected(memory_error(std::move(bound.error())));
  std::vector<SessionTodo> todos;
  while (true) {
    auto has_row = stmt->step();
    if (!has_row) return std::unexpected(memory_error(std::move(has_row.error())));
    if (!*has_row) return todos;
    auto todo = map_todo_row(*stmt);
    if (!todo) return std::unexpected(memory_error(std::move(todo.error())));
    todos.push_back(std::move(*todo));
  }
}

// Both text checks run before a connection is borrowed, so refused input never touches the pool.
// The text is stored as given, without trimming.
std::expected<SessionTodo, CorvexaError> SessionStore::create_session_todo(types::SessionId session,
                                                                           std::string_view text) const {
  if (core::is_blank(text)) return std::unexpected(CorvexaError::invalid_input(std::string(kEmptyTextMessage)));
  // Counts characters and not bytes, so text in any script gets the same allowance; text exactly
  // at the limit is accepted.
  if (scalar_count(text) > kSessionTodoMaxChars) {
    return std::unexpected(CorvexaError::invalid_input(std::string(kLongTextMessage)));
  }
  // The item is completed here, with a fresh id and the current time, and the same values are
  // bound and returned, so no read back is needed after the insert.
  SessionTodo todo{.id = core::Uuid::new_v4().to_string(),
                   .session_id = session.to_string(),
                   .text = std::string(text),
                   .status = TodoStatus::Pending,
                   .created_at = core::format_rfc3339_offset(core::now_utc())};
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto inserted = (*c)->execute(
      "INSERT INTO session_todos (id, session_id, text, status, created_at) VALUES (?1, ?2, ?3, ?4, ?5)", todo.id,
      todo.session_id, todo.text, serde::name_of(todo.status), todo.created_at);
  if (!inserted) return std::unexpected(write_error("session todo insert failed: ", inserted.error()));
  return todo;
}

// None means that the session has no item with this id, which is not an error. Otherwise the
// answer is the item as read back from the table.
std::expected<std::optional<SessionTodo>, CorvexaError> SessionStore::set_session_todo_status(
    types::SessionId session, std::string_view item_id, TodoStatus status) const {
  const std::string session_text = session.to_string();
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  // Both ids must match, so an item of another session is left alone. SQLite counts matched rows
  // even when the value stays the same, so setting the current status again still answers the
  // item.
  auto updated = (*c)->execute("UPDATE session_todos SET status = ?1 WHERE id = ?2 AND session_id = ?3",
                               serde::name_of(status), item_id, session_text);
  if (!updated) return std::unexpected(write_error("session todo update failed: ", updated.error()));
  if (*updated == 0) return std::nullopt;
  // Not atomic with the update: a delete in between makes this read fail.
  auto stmt = (*c)->prepare(kReadBackSql);
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  if (auto bound = stmt->bind_all(item_id, session_text); !bound) {
    return std::unexpected(memory_error(std::move(bound.error())));
  }
  auto todo = first_todo(*stmt);
  if (!todo) return std::unexpected(memory_error(std::move(todo.error())));
  return std::optional<SessionTodo>(std::move(*todo));
}

// True when the item was removed and false when the session has no such item, so a repeated delete
// answers false instead of failing.
std::expected<bool, CorvexaError> SessionStore::delete_session_todo(types::SessionId session,
                                                                    std::string_view item_id) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto deleted = (*c)->execute("DELETE FROM session_todos WHERE id = ?1 AND session_id = ?2", item_id,
                               session.to_string());
  if (!deleted) return std::unexpected(write_error("session todo delete failed: ", deleted.error()));
  return *deleted == 1;
}

}  // namespace corvexa::memory
