#include "memory/session/session_history.h"

#include <utility>

#include "core/serde/serde.h"
#include "memory/db/store_support.h"
#include "memory/session/session_rows.h"

namespace corvexa::memory {

namespace sqlite = core::sqlite;
using types::CorvexaError;

std::expected<void, sqlite::Error> insert_history_rows(sqlite::Connection& c, std::string_view session_id,
                                                       std::string_view radur_id, std::int64_t first_seq,
                                                       std::span<const HistoryRow> rows) {
  std::int64_t seq = first_seq;
  for (const HistoryRow& row : rows) {
    std::optional<std::int64_t> fts_rowid;
    if (!row.text.empty()) {
      auto indexed = c.execute("INSERT INTO sessions_fts (session_id, radur_id, content) VALUES (?1, ?2, ?3)",
                               session_id, radur_id, row.text);
      if (!indexed) return std::unexpected(std::move(indexed.error()));
      fts_rowid = c.last_insert_rowid();
    }
    auto inserted =
        c.execute("INSERT INTO session_messages (session_id, seq, message, fts_rowid) VALUES (?1, ?2, ?3, ?4)",
                  session_id, seq, sqlite::Blob{row.message}, fts_rowid);
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    ++seq;
  }
  return {};
}

std::vector<HistoryRow> history_rows_of(std::span<const types::Message> messages,
                                        std::vector<std::vector<std::uint8_t>>& bytes) {
  bytes.clear();
  bytes.reserve(messages.size());
  std::vector<HistoryRow> rows;
  rows.reserve(messages.size());
  for (const types::Message& m : messages) {
    auto& out = bytes.emplace_back();
    serde::MsgpackSink sink(out, serde::Shape::Named);
    serde::write(m, sink);
    rows.push_back(HistoryRow{out, m.content.text_content()});
  }
  return rows;
}

std::expected<void, sqlite::Error> trim_history_rows(sqlite::Connection& c, std::string_view session_id,
                                                     std::int64_t below_seq) {
  auto unindexed = c.execute(
      "DELETE FROM sessions_fts WHERE rowid IN (SELECT fts_rowid FROM session_messages WHERE session_id = ?1 AND "
      "seq < ?2 AND fts_rowid IS NOT NULL)",
      session_id, below_seq);
  if (!unindexed) return std::unexpected(std::move(unindexed.error()));
  auto deleted = c.execute("DELETE FROM session_messages WHERE session_id = ?1 AND seq < ?2", session_id, below_seq);
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  return {};
}

std::expected<void, sqlite::Error> delete_history_rows(sqlite::Connection& c, std::string_view session_id) {
  auto unindexed = c.execute(
      "DELETE FROM sessions_fts WHERE rowid IN (SELECT fts_rowid FROM session_messages WHERE session_id = ?1 AND "
      "fts_rowid IS NOT NULL)",
      session_id);
  if (!unindexed) return std::unexpected(std::move(unindexed.error()));
  auto deleted = c.execute("DELETE FROM session_messages WHERE session_id = ?1", session_id);
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  return {};
}

std::expected<std::optional<HistoryTail>, sqlite::Error> history_tail(sqlite::Connection& c,
                                                                      std::string_view session_id) {
  auto stmt = c.prepare(
      "SELECT seq, message FROM session_messages WHERE session_id = ?1 ORDER BY seq DESC LIMIT 1");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto bound = stmt->bind_all(session_id); !bound) return std::unexpected(std::move(bound.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<HistoryTail>();
  auto seq = stmt->get<std::int64_t>(0);
  if (!seq) return std::unexpected(std::move(seq.error()));
  auto bytes = stmt->get<std::vector<std::uint8_t>>(1);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return std::optional<HistoryTail>(HistoryTail{*seq + 1, std::move(*bytes)});
}

std::expected<std::vector<types::Message>, CorvexaError> load_history_rows(sqlite::Connection& c,
                                                                          std::string_view session_id) {
  std::vector<types::Message> messages;
  std::optional<CorvexaError> failure;
  auto visited = visit_history_rows(c, session_id, false, [&](std::span<const std::uint8_t> bytes) {
    auto message = detail::decode_history_message(bytes);
    if (!message) {
      failure = std::move(message.error());
      return false;
    }
    messages.push_back(std::move(*message));
    return true;
  });
  if (!visited) return std::unexpected(memory_error(std::move(visited.error())));
  if (failure) return std::unexpected(std::move(*failure));
  return messages;
}

}  // namespace corvexa::memory
