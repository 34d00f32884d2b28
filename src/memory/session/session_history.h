#pragma once

// The stored history of a session: one row per message in `session_messages`
// (session id, position, the message in its named MessagePack form, and the
// row id of its full-text row in `sessions_fts`). A turn appends its new
// messages as rows and indexes only them, so saving a turn costs the same
// however long the session is. A session's positions are consecutive: a
// rewrite numbers the history from 0, an append continues after the newest
// row, and the cap removes the oldest. Shared by the session store and the
// schema step that moved the older whole-history blobs to rows.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/sqlite/connection.h"
#include "types/error.h"
#include "types/message/message.h"

namespace corvexa::memory {

// The `sessions.messages` value of a session whose history lives in rows: an
// empty MessagePack array. Any other value is a history in the older form,
// still read as it stands until the session is next saved.
inline constexpr std::uint8_t kEmptyHistoryBlob[] = {0x90};
// True when `blob` is that value.
inline bool is_row_history_marker(std::span<const std::uint8_t> blob) {
  return blob.size() == 1 && blob[0] == kEmptyHistoryBlob[0];
}
// SQL that is true for a `messages` column holding an older history.
inline constexpr std::string_view kOlderHistorySql = "messages IS NOT x'90'";

// One message as a row stores it: its MessagePack bytes and the text the
// full-text index gets (empty: not indexed).
struct HistoryRow {
  std::span<const std::uint8_t> message;
  std::string text;
};

// Inserts `rows` for the session `session_id` of `radur_id` at positions
// `first_seq`, `first_seq` + 1, ..., each with its full-text row when its text
// is not empty. Runs in the caller's transaction; the first failing statement
// answers its error.
std::expected<void, core::sqlite::Error> insert_history_rows(core::sqlite::Connection& c, std::string_view session_id,
                                                             std::string_view radur_id, std::int64_t first_seq,
                                                             std::span<const HistoryRow> rows);

// The encoded form and index text of `messages`, for insert_history_rows;
// `bytes` keeps the encodings alive.
std::vector<HistoryRow> history_rows_of(std::span<const types::Message> messages,
                                        std::vector<std::vector<std::uint8_t>>& bytes);

// Removes the session's rows at positions below `below_seq` (the oldest,
// since positions only grow) and their full-text rows.
std::expected<void, core::sqlite::Error> trim_history_rows(core::sqlite::Connection& c, std::string_view session_id,
                                                           std::int64_t below_seq);

// Removes every row of the session and their full-text rows.
std::expected<void, core::sqlite::Error> delete_history_rows(core::sqlite::Connection& c,
                                                             std::string_view session_id);

// The position after the newest row and that row's bytes; none when the
// session has no rows.
struct HistoryTail {
  std::int64_t next_seq = 0;
  std::vector<std::uint8_t> last_message;
};
std::expected<std::optional<HistoryTail>, core::sqlite::Error> history_tail(core::sqlite::Connection& c,
                                                                            std::string_view session_id);

// The session's messages oldest first, each decoded with the history's
// nesting bound; a row that does not decode is a Serialization error.
std::expected<std::vector<types::Message>, types::CorvexaError> load_history_rows(core::sqlite::Connection& c,
                                                                                  std::string_view session_id);

// Calls `visit` with each row's message bytes, oldest first (or newest first
// when `newest_first`), until it answers false. The bytes are valid during
// the call only.
template <class Visit>
std::expected<void, core::sqlite::Error> visit_history_rows(core::sqlite::Connection& c, std::string_view session_id,
                                                            bool newest_first, Visit visit) {
  auto stmt = c.prepare(newest_first
                            ? "SELECT message FROM session_messages WHERE session_id = ?1 ORDER BY seq DESC"
                            : "SELECT message FROM session_messages WHERE session_id = ?1 ORDER BY seq");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto bound = stmt->bind_all(session_id); !bound) return std::unexpected(std::move(bound.error()));
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
    auto bytes = stmt->read_blob(0);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (!visit(*bytes)) return {};
  }
}

}  // namespace corvexa::memory
