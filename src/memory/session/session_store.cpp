/*
 * Reads and writes whole sessions in SQLite, with the session's own columns in `sessions` and its
 * messages as separate rows. A save first works out the window of messages it may keep, then
 * compares the session with what is stored, and either appends the new messages or writes the
 * window again. That choice rests on the generation, the row count and the newest row, which is
 * why they are read inside the same transaction that changes them. Loading takes the history from
 * the rows, or from the older blob while a session still has one. The same nesting bound governs
 * both directions.
 */
#include "memory/session/session_store.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"
#include "core/serde/serde.h"
#include "core/sqlite/transaction.h"
#include "core/time.h"
#include "memory/db/store_support.h"
#include "memory/session/session_history.h"
#include "memory/session/session_rows.h"

namespace corvexa::memory {

namespace log = core::log;
namespace sqlite = core::sqlite;
using types::CorvexaError;
using types::Message;
using detail::tolerant;
using detail::unsigned_count;

namespace {

// Nesting bound of the stored history, for writing and reading alike, so that
// every history a save accepts loads again.
constexpr int kHistoryDecodeDepth = 1024;
// Containers around a block's JSON values in the stored history: the array of
// messages, a message, its block list and the block.
constexpr int kBlockJsonNesting = 4;

// What a save stores of a session: the newest kSessionHistoryCap
// messages, with the routing keys and the compaction cursor moved down by the
// number of messages left out so that they name the same messages.
struct StoredWindow {
  // A view into the session's own vector, so the session must outlive the window and its messages
  // must not change meanwhile.
  std::span<const Message> messages;
  std::size_t start = 0;  // messages left out at the front
  types::RoutingRecords routing_records;
  std::size_t compaction_cursor = 0;
};

// Works out what a save keeps without copying a message. If the cap were 100, a session of 130
// messages would give `start` 30; routing key 45 would become 15, a cursor of 50 would become 20,
// and a cursor of 10 would become 0.
StoredWindow stored_window(const Session& session) {
  const std::size_t n = session.messages.size();
  StoredWindow w;
  w.start = n > kSessionHistoryCap ? n - kSessionHistoryCap : 0;
  w.messages = std::span(session.messages).subspan(w.start);
  // A cursor among the dropped messages means nothing kept is summarised yet.
  w.compaction_cursor = session.compaction_cursor > w.start ? session.compaction_cursor - w.start : 0;
  if (w.start == 0) {
    w.routing_records = session.routing_records;
  } else {
    // The records are ordered by key, so the walk starts at the first kept message. Subtracting
    // the same number from each key keeps the order, which makes the end the right hint for every
    // insert.
    for (auto it = session.routing_records.lower_bound(w.start); it != session.routing_records.end(); ++it) {
      w.routing_records.emplace_hint(w.routing_records.end(), it->first - w.start, it->second);
    }
  }
  return w;
}

// The nesting of arrays and objects in `json`, counted only up to `limit`.
int json_depth(const Json& json, int limit) {
  // A scalar adds no level, while an empty array or object counts as 1 and [[1]] as 2. The limit
  // also bounds the recursion, so a very deep value cannot exhaust the stack. The result never
  // exceeds a positive limit, so a caller that must notice "too deep" passes one more than it
  // allows.
  if (!json.is_structured() || limit <= 0) return 0;
  int deepest = 0;
  for (const Json& child : json) deepest = std::max(deepest, json_depth(child, limit - 1));
  return 1 + deepest;
}

// The JSON values a block carries (tool arguments, provider data).
int block_json_depth(const types::ContentBlock& block, int limit) {
  using B = types::ContentBlock;
  const auto metadata = [&](const std::optional<Json>& m) { return m ? json_depth(*m, limit) : 0; };
  if (const auto* b = block.get_if<B::ToolUse>()) {
    // The arguments and the metadata lie side by side in the block, so the deeper one counts, not
    // their sum.
    return std::max(json_depth(b->input, limit), metadata(b->provider_metadata));
  }
  if (const auto* b = block.get_if<B::Text>()) return metadata(b->provider_metadata);
  if (const auto* b = block.get_if<B::Thinking>()) return metadata(b->provider_metadata);
  return 0;
}

// True when the stored form of `messages` nests below the reading bound.
bool within_nesting_bound(std::span<const Message> messages) {
  // This comes to 1024 - 1 - 4 = 1019 levels for a JSON value inside a block. The check below
  // measures with 1020, so a value of 1020 levels or more answers 1020 and is refused, while one
  // of 1019 passes.
  constexpr int kJsonLimit = kHistoryDecodeDepth - 1 - kBlockJsonNesting;
  for (const Message& m : messages) {
    const auto* blocks = m.content.blocks();
    // A message of plain text has no block list and so carries no block JSON.
    if (blocks == nullptr) continue;
    for (const auto& block : *blocks) {
      if (block_json_depth(block, kJsonLimit + 1) > kJsonLimit) return false;
    }
  }
  return true;
}

// An absent id stays absent, so that the column is bound as NULL and not as an empty string.
std::optional<std::string> id_text(const std::optional<types::SessionId>& id) {
  if (!id) return std::nullopt;
  return id->to_string();
}

// The statement must take the value as ?1, the update time as ?2 and the id as ?3. An absent value
// is written as NULL. The number of changed rows is not looked at, so an id that is not stored
// still answers success.
std::expected<void, CorvexaError> update_column(ConnectionPool& pool, std::string_view sql, types::SessionId id,
                                                std::optional<std::string_view> value) {
  auto c = borrow(pool);
  if (!c) return std::unexpected(std::move(c.error()));
  auto done = (*c)->execute(sql, value, core::format_rfc3339_offset(core::now_utc()), id.to_string());
  if (!done) return std::unexpected(memory_error(std::move(done.error())));
  return {};
}

CorvexaError fts_error(std::string_view what, const sqlite::Error& error) {
  return CorvexaError::memory_msg(std::string(what) + error.display());
}

// appendable_from compares this encoding byte for byte with the newest stored row. It must
// therefore stay the form in which rows are stored, or that comparison fails and saves fall back
// to rewriting the history.
std::vector<std::uint8_t> encode_message(const Message& message) {
  std::vector<std::uint8_t> out;
  serde::MsgpackSink sink(out, serde::Shape::Named);
  serde::write(message, sink);
  return out;
}

// What a save finds stored for the session before it writes.
struct StoredState {
  bool exists = false;
  bool legacy_blob = false;  // the history is still one blob in `messages`
  std::uint64_t generation = 0;
  std::uint64_t rows = 0;  // `message_count`: every save writes the number of rows it left
  // None when the session has no message rows, and also when the history is still a blob, since
  // the rows are not looked up then.
  std::optional<HistoryTail> tail;
};

// Reads all that the choice between appending and rewriting depends on. A session that is not
// stored answers the defaults, with `exists` false, and is not an error.
std::expected<StoredState, sqlite::Error> stored_state(sqlite::Connection& c, const std::string& session_text) {
  StoredState state;
  auto stmt = c.prepare(
      fmt::format("SELECT messages_generation, {}, message_count FROM sessions WHERE id = ?1", kOlderHistorySql));
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto bound = stmt->bind_all(session_text); !bound) return std::unexpected(std::move(bound.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return state;
  state.exists = true;
  // A plain cast undoes the cast made by the save, so a generation above the signed range comes
  // back unchanged and the subtraction in appendable_from stays right.
  state.generation = static_cast<std::uint64_t>(tolerant<std::int64_t>(*stmt, 0));
  state.legacy_blob = tolerant<std::int64_t>(*stmt, 1) != 0;
  state.rows = unsigned_count(tolerant<std::int64_t>(*stmt, 2));
  // The newest row is not needed here, because appendable_from refuses a blob history before it
  // looks at the tail.
  if (state.legacy_blob) return state;
  auto tail = history_tail(c, session_text);
  if (!tail) return std::unexpected(std::move(tail.error()));
  state.tail = std::move(*tail);
  return state;
}

// The index in `session.messages` from which the messages are new to the
// stored rows, when the save may append them; none when the history must be
// written again. Each change of the history raises its generation by one, so
// a history that only grew since it was stored is one whose generation rose
// by exactly the number of new messages, and whose message before them is
// the newest stored row. The stored rows must be the messages before the new
// ones (all of them, or the newest kSessionHistoryCap after a cut).
std::optional<std::size_t> appendable_from(const Session& session, const StoredWindow& window,
                                           const StoredState& stored) {
  // A session without a row, or with its history still in a blob, has no rows that could be
  // continued.
  if (!stored.exists || stored.legacy_blob) return std::nullopt;
  const std::size_t n = session.messages.size();
  // With stored generation 7, session generation 9 and 12 messages, 2 were added and `from` is 10.
  // The append then needs 10 stored rows, the newest equal to message 9.
  const std::uint64_t added = session.messages_generation - stored.generation;  // wraps as the generation does
  // This also catches a session older than the stored one: 5 less 7 wraps to a huge number and
  // leads to a rewrite. It keeps the subtraction below from going under zero.
  if (added > n) return std::nullopt;
  const std::size_t from = n - static_cast<std::size_t>(added);
  // Some of the new messages would fall outside the window, so writing the window afresh is the
  // simpler way to store just what is kept.
  if (from < window.start) return std::nullopt;
  // With no rows stored, appending is right only when every message is new, and the rows then
  // start at the first one.
  if (!stored.tail) return from == 0 ? std::optional<std::size_t>(0) : std::nullopt;
  const std::uint64_t rows = stored.rows;
  // Rows exist although every message counts as new, so they belong to a different history.
  // Leaving here also keeps `from - 1` below from wrapping.
  if (from == 0) return std::nullopt;
  // Normally the row count equals the number of older messages. After a cut the session in memory
  // may be longer than what is stored: were the cap 100, then `from` 128 with 100 rows would still
  // pass.
  if (from != rows && !(rows == kSessionHistoryCap && from > rows)) return std::nullopt;
  // The counts can agree while the history differs, so the message just before the new ones must
  // match the newest row. Only that one message is encoded for the check, whatever the length of
  // the history.
  if (encode_message(session.messages[from - 1]) != stored.tail->last_message) return std::nullopt;
  // When nothing was added this equals the message count, and the save then inserts no rows and
  // only updates the session's columns.
  return from;
}

}  // namespace

namespace detail {

std::expected<std::vector<Message>, CorvexaError> decode_history(std::span<const std::uint8_t> blob) {
  auto messages =
      serde::from_msgpack<std::vector<Message>>(blob, {.max_depth = kHistoryDecodeDepth, .ignore_trailing = true});
  if (!messages) return std::unexpected(CorvexaError::serialization(std::move(messages.error())));
  return std::move(*messages);
}

std::expected<Message, CorvexaError> decode_history_message(std::span<const std::uint8_t> bytes) {
  auto message = serde::from_msgpack<Message>(bytes, {.max_depth = kHistoryDecodeDepth - 1});
  if (!message) return std::unexpected(CorvexaError::serialization(std::move(message.error())));
  return std::move(*message);
}

std::expected<void, CorvexaError> read_session_columns(sqlite::Connection& c, std::string_view session_id,
                                                       const sqlite::Statement& stmt, Session& s) {
  // The blob is a view that lasts until the caller's statement steps again, so `stmt` must stay on
  // its row until the history is decoded further down.
  auto blob = stmt.read_blob(1);
  if (!blob) return std::unexpected(memory_error(std::move(blob.error())));
  auto tokens = stmt.get<std::int64_t>(2);
  if (!tokens) return std::unexpected(memory_error(std::move(tokens.error())));
  s.context_window_tokens = static_cast<std::uint64_t>(*tokens);
  s.label = tolerant<std::optional<std::string>>(stmt, 3);
  s.model_override = tolerant<std::optional<std::string>>(stmt, 4);
  s.messages_generation = unsigned_count(tolerant<std::int64_t>(stmt, 5));
  s.peer_id = tolerant<std::optional<std::string>>(stmt, 6);
  s.parent_session_id = parse_parent_session_id(tolerant<std::optional<std::string>>(stmt, 7));
  s.pinned = tolerant<std::int64_t>(stmt, 8) != 0;
  s.branched_from = parse_branched_from(tolerant<std::optional<std::string>>(stmt, 9));
  const auto turn = tolerant<std::optional<std::int64_t>>(stmt, 10);
  // A stored turn that is negative or needs more than 32 bits leaves the field unset; it is not
  // cut down to a wrong index.
  if (turn && std::in_range<std::uint32_t>(*turn)) s.branched_from_turn = static_cast<std::uint32_t>(*turn);
  const std::uint64_t cursor = unsigned_count(tolerant<std::int64_t>(stmt, 11));
  s.routing_records = parse_routing_records(tolerant_blob(stmt, 12));
  // The marker sends the read to the message rows. Any other blob is decoded where it stands,
  // without converting it; the next successful save moves it to rows.
  auto messages = is_row_history_marker(*blob) ? load_history_rows(c, session_id) : decode_history(*blob);
  if (!messages) return std::unexpected(std::move(messages.error()));
  s.messages = std::move(*messages);
  // The cursor can be clamped only now that the history's length is known: a stored 12 with 10
  // messages becomes 10.
  s.compaction_cursor = static_cast<std::size_t>(std::min<std::uint64_t>(cursor, s.messages.size()));
  return {};
}

}  // namespace detail

// An id with no row is a success holding an empty optional, which callers must tell apart from an
// error. The owner is column 0 of the query, so the shared columns start at 1, where
// read_session_columns expects them.
std::expected<std::optional<Session>, CorvexaError> SessionStore::get_session(types::SessionId id) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto stmt = (*c)->prepare(fmt::format("SELECT radur_id, {} FROM sessions WHERE id = ?1", detail::kSessionColumns));
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  if (auto bound = stmt->bind_all(id.to_string()); !bound) return std::unexpected(memory_error(bound.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(memory_error(std::move(row.error())));
  if (!*row) return std::optional<Session>();
  auto radur_text = stmt->get<std::string>(0);
  if (!radur_text) return std::unexpected(memory_error(std::move(radur_text.error())));
  Session s;
  s.id = id;
  if (auto read = detail::read_session_columns(**c, id.to_string(), *stmt, s); !read) {
    return std::unexpected(std::move(read.error()));
  }
  auto radur = types::RadurId::parse(*radur_text);
  if (!radur) return std::unexpected(CorvexaError::memory(radur.error()));
  s.radur_id = *radur;
  return std::optional<Session>(std::move(s));
}

// Reads four columns and leaves the history alone, so its cost does not grow with the session and
// it still answers when the history would not decode. As in get_session, the owner and the token
// count must read, while the model override and the peer id fall back to absent.
std::expected<std::optional<SessionMeta>, CorvexaError> SessionStore::session_meta(types::SessionId id) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto stmt =
      (*c)->prepare("SELECT radur_id, model_override, context_window_tokens, peer_id FROM sessions WHERE id = ?1");
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  if (auto bound = stmt->bind_all(id.to_string()); !bound) return std::unexpected(memory_error(bound.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(memory_error(std::move(row.error())));
  if (!*row) return std::optional<SessionMeta>();

  auto radur_text = stmt->get<std::string>(0);
  if (!radur_text) return std::unexpected(memory_error(std::move(radur_text.error())));
  auto tokens = stmt->get<std::int64_t>(2);
  if (!tokens) return std::unexpected(memory_error(std::move(tokens.error())));
  SessionMeta meta;
  meta.model_override = tolerant<std::optional<std::string>>(*stmt, 1);
  meta.context_window_tokens = static_cast<std::uint64_t>(*tokens);
  meta.peer_id = tolerant<std::optional<std::string>>(*stmt, 3);
  auto radur = types::RadurId::parse(*radur_text);
  if (!radur) return std::unexpected(CorvexaError::memory(radur.error()));
  meta.radur_id = *radur;
  return std::optional<SessionMeta>(std::move(meta));
}

// Stores the session's newest messages and its columns as one unit. The window, the routing blob
// and the time are prepared before the transaction starts; the append or rewrite choice is made
// inside it. An error at any step returns before the commit.
std::expected<void, CorvexaError> SessionStore::save_session(const Session& session) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));

  const std::size_t requested = session.messages.size();
  const StoredWindow window = stored_window(session);
  const std::string session_text = session.id.to_string();
  const std::string radur_text = session.radur_id.to_string();
  if (window.start > 0) {
    log::event(log::Level::Warn, "session history exceeds persistence cap; truncating to most-recent window",
               {{"radur_id", radur_text},
                {"session_id", session_text},
                {"requested_count", requested},
                {"cap", kSessionHistoryCap}});
  }
  const std::vector<std::uint8_t> routing_blob = encode_routing_records(window.routing_records);
  const std::string now = core::format_rfc3339_offset(core::now_utc());

  // An immediate transaction takes SQLite's write lock at once, so no other writer can change the
  // stored state between reading it and acting on it.
  auto tx = sqlite::Transaction::begin(**c, sqlite::TransactionBehavior::Immediate);
  if (!tx) return std::unexpected(memory_error(std::move(tx.error())));

  // This has to come before the upsert, which overwrites the generation, the message count and any
  // older blob that the choice is based on.
  auto stored = stored_state(**c, session_text);
  if (!stored) return std::unexpected(memory_error(std::move(stored.error())));
  const std::optional<std::size_t> append_from = appendable_from(session, window, *stored);
  // Only the messages written now need the nesting check: the stored rows
  // passed it when they were written.
  const std::span<const Message> written =
      append_from ? std::span(session.messages).subspan(*append_from) : window.messages;
  // The check runs before the first writing statement, so a history that could not be read back is
  // refused with nothing written.
  if (!within_nesting_bound(written)) {
    serde::Error too_deep;
    too_deep.message = "recursion limit exceeded";
    return std::unexpected(CorvexaError::serialization(std::move(too_deep)));
  }

  // On conflict the owner, parent link, pinned flag, branch origin and creation time keep their
  // stored values; only the columns named in the update change. The `messages` column gets the row
  // marker on every save, which ends the older form. The count written is the window's size, the
  // number of rows left once the steps below are done.
  auto upserted = (*c)->execute(
      "INSERT INTO sessions (id, radur_id, messages, context_window_tokens, label, message_count, "
      "messages_generation, peer_id, parent_session_id, pinned, branched_from, branched_from_turn, created_at, "
      "updated_at, compaction_cursor, routing_records) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?13, ?14, ?15) "
      "ON CONFLICT(id) DO UPDATE SET messages = ?3, context_window_tokens = ?4, label = ?5, message_count = ?6, "
      "messages_generation = ?7, peer_id = ?8, updated_at = ?13, compaction_cursor = ?14, routing_records = ?15",
      session_text, radur_text, sqlite::Blob{kEmptyHistoryBlob},
      static_cast<std::int64_t>(session.context_window_tokens), session.label, window.messages.size(),
      static_cast<std::int64_t>(session.messages_generation), session.peer_id, id_text(session.parent_session_id),
      session.pinned, id_text(session.branched_from), session.branched_from_turn, now, window.compaction_cursor,
      sqlite::Blob{routing_blob});
  if (!upserted) return std::unexpected(memory_error(std::move(upserted.error())));

  // The rows hold views into `encoded`, which must therefore stay alive and unchanged until the
  // inserts are done.
  std::vector<std::vector<std::uint8_t>> encoded;
  const std::vector<HistoryRow> rows = history_rows_of(written, encoded);
  if (append_from) {
    const std::int64_t next_seq = stored->tail ? stored->tail->next_seq : 0;
    if (auto inserted = insert_history_rows(**c, session_text, radur_text, next_seq, rows); !inserted) {
      return std::unexpected(fts_error("history append failed: ", inserted.error()));
    }
    // Positions are consecutive, so the rows past the window are those
    // below the newest position less the window's size.
    const std::uint64_t total = (stored->tail ? stored->rows : 0) + rows.size();
    // If the cap were 100, with 100 rows at positions 0 to 99 and 3 new messages, the total would
    // be 103. The new rows end before position 103, so `below` is 3 and positions 0, 1 and 2 are
    // removed, leaving 100.
    if (total > window.messages.size()) {
      const std::int64_t end_seq = next_seq + static_cast<std::int64_t>(rows.size());
      const std::int64_t below = end_seq - static_cast<std::int64_t>(window.messages.size());
      if (auto trimmed = trim_history_rows(**c, session_text, below); !trimmed) {
        return std::unexpected(fts_error("history trim failed: ", trimmed.error()));
      }
    }
  } else {
    // The rewrite numbers from 0 again, so the old rows must be gone first or their positions
    // would overlap with the new ones.
    if (auto deleted = delete_history_rows(**c, session_text); !deleted) {
      return std::unexpected(fts_error("FTS delete failed: ", deleted.error()));
    }
    // A blob history has no message rows to lead to its full-text row, so that one is removed by
    // session. Passing true is right because `legacy_blob` is set only when the session's row was
    // found.
    if (stored->legacy_blob) {
      if (auto deleted = delete_session_fts_row(**c, session_text, true); !deleted) {
        return std::unexpected(fts_error("FTS delete failed: ", deleted.error()));
      }
    }
    if (auto inserted = insert_history_rows(**c, session_text, radur_text, 0, rows); !inserted) {
      return std::unexpected(fts_error("FTS insert failed: ", inserted.error()));
    }
  }

  if (auto committed = tx->commit(); !committed) return std::unexpected(memory_error(std::move(committed.error())));
  return {};
}

// An absent label clears the column, and the update time moves either way. The history and its
// generation are untouched, so a later save can still append.
std::expected<void, CorvexaError> SessionStore::set_session_label(types::SessionId id,
                                                                  std::optional<std::string_view> label) const {
  return update_column(*pool_, "UPDATE sessions SET label = ?1, updated_at = ?2 WHERE id = ?3", id, label);
}

std::expected<void, CorvexaError> SessionStore::set_session_model_override(
    types::SessionId id, std::optional<std::string_view> model) const {
  return update_column(*pool_, "UPDATE sessions SET model_override = ?1, updated_at = ?2 WHERE id = ?3", id, model);
}

// Tries the row id recorded in the map first and falls back to deleting by session id.
// `prior_exists` matters only when the map has no entry: without an earlier session there is
// nothing to remove, and the second delete is skipped.
std::expected<void, sqlite::Error> delete_session_fts_row(sqlite::Connection& c, std::string_view session_id,
                                                          bool prior_exists) {
  auto mapped = c.query_optional<std::int64_t>("SELECT fts_rowid FROM sessions_fts_map WHERE session_id = ?1",
                                               session_id);
  if (!mapped) return std::unexpected(std::move(mapped.error()));
  if (*mapped) {
    // The session id is part of the condition so that an outdated map entry cannot delete another
    // session's row. Such an entry deletes nothing, and the function goes on to the delete by
    // session id.
    auto deleted = c.execute("DELETE FROM sessions_fts WHERE rowid = ?1 AND session_id = ?2", **mapped, session_id);
    if (!deleted) return std::unexpected(std::move(deleted.error()));
    if (*deleted > 0) return {};
  } else if (!prior_exists) {
    return {};
  }
  // The map is missing or points elsewhere: remove every row of the session.
  auto scanned = c.execute("DELETE FROM sessions_fts WHERE session_id = ?1", session_id);
  if (!scanned) return std::unexpected(std::move(scanned.error()));
  return {};
}

}  // namespace corvexa::memory
