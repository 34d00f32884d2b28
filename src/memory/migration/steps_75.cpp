// Version 75: session histories as one row per message, so that a turn
// appends its messages instead of rewriting the session's whole history.
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/serde/msgpack_items.h"
#include "memory/migration/steps.h"
#include "memory/session/session_history.h"
#include "memory/session/session_rows.h"

namespace corvexa::memory::migration {

using core::sqlite::Connection;

namespace {

constexpr std::string_view kSessionMessagesSchema = R"sql(
CREATE TABLE IF NOT EXISTS session_messages (
    session_id TEXT NOT NULL,
    seq INTEGER NOT NULL,
    message BLOB NOT NULL,
    fts_rowid INTEGER,
    PRIMARY KEY (session_id, seq)
) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS session_messages_ad AFTER DELETE ON sessions BEGIN
    DELETE FROM session_messages WHERE session_id = old.id;
END;
)sql";

// One session still in the whole-history form.
struct BlobSession {
  std::string id;
  std::string radur_id;
  std::vector<std::uint8_t> blob;
};

// The rows of one history blob: each array element's bytes as they are, and
// its text. None when the blob or one of its messages does not read: that
// session keeps its blob (read as before) and its one full-text row.
std::optional<std::vector<HistoryRow>> rows_of_blob(const std::vector<std::uint8_t>& blob) {
  auto items = core::serde::msgpack_array_items(blob);
  if (!items) return std::nullopt;
  std::vector<HistoryRow> rows;
  rows.reserve(items->size());
  for (const auto& item : *items) {
    auto message = detail::decode_history_message(item);
    if (!message) return std::nullopt;
    rows.push_back(HistoryRow{item, message->content.text_content()});
  }
  return rows;
}

}  // namespace

// The sessions whose history is still one blob, read to the end before the
// step writes.
std::expected<std::vector<BlobSession>, core::sqlite::Error> blob_sessions(Connection& c) {
  auto select = c.prepare(fmt::format("SELECT id, radur_id, messages FROM sessions WHERE {}", kOlderHistorySql));
  if (!select) return std::unexpected(std::move(select.error()));
  std::vector<BlobSession> sessions;
  for (;;) {
    auto row = select->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return sessions;
    auto id = select->get<std::string>(0);
    auto radur = select->get<std::string>(1);
    auto blob = select->get<std::vector<std::uint8_t>>(2);
    if (!id || !radur || !blob) continue;  // a row no build reads as a session
    sessions.push_back(BlobSession{std::move(*id), std::move(*radur), std::move(*blob)});
  }
}

StepResult migrate_v75(Connection& c) {
  if (auto created = c.execute_batch(kSessionMessagesSchema); !created) return created;

  // Every full-text row up to here is the one row of some session.
  auto last_whole_row = c.query_row<std::int64_t>("SELECT COALESCE(MAX(rowid), 0) FROM sessions_fts");
  if (!last_whole_row) return std::unexpected(std::move(last_whole_row.error()));

  auto sessions = blob_sessions(c);
  if (!sessions) return std::unexpected(std::move(sessions.error()));
  for (const BlobSession& session : *sessions) {
    const auto rows = rows_of_blob(session.blob);
    if (!rows) continue;
    if (auto inserted = insert_history_rows(c, session.id, session.radur_id, 0, *rows); !inserted) return inserted;
    auto emptied = c.execute("UPDATE sessions SET messages = ?1 WHERE id = ?2",
                             core::sqlite::Blob{kEmptyHistoryBlob}, session.id);
    if (!emptied) return std::unexpected(std::move(emptied.error()));
  }

  // The whole-history full-text rows go, and their row id map, except for
  // the sessions that keep their blob.
  const std::string kept_blobs = fmt::format("SELECT id FROM sessions WHERE {}", kOlderHistorySql);
  auto unindexed = c.execute(
      fmt::format("DELETE FROM sessions_fts WHERE rowid <= ?1 AND session_id NOT IN ({})", kept_blobs),
      *last_whole_row);
  if (!unindexed) return std::unexpected(std::move(unindexed.error()));
  auto unmapped = c.execute(fmt::format("DELETE FROM sessions_fts_map WHERE session_id NOT IN ({})", kept_blobs));
  if (!unmapped) return std::unexpected(std::move(unmapped.error()));
  return {};
}

}  // namespace corvexa::memory::migration
