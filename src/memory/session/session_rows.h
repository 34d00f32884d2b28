#pragma once

// Reading `sessions` rows, shared by the session store's files.

#include <cmath>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/sqlite/connection.h"
#include "core/sqlite/statement.h"
#include "memory/session/session.h"
#include "types/error.h"

namespace corvexa::memory::detail {

// The history blob as stored (named form), nesting bounded as the save
// bounds it; a blob that does not decode is a Serialization error.
std::expected<std::vector<types::Message>, types::CorvexaError> decode_history(std::span<const std::uint8_t> blob);
// One message of that blob (an element range of its array), with the bound
// less the array's own level.
std::expected<types::Message, types::CorvexaError> decode_history_message(std::span<const std::uint8_t> bytes);

// The columns every session read selects after its first one (the owner or
// the id), in this order from column 1:
//   messages, context_window_tokens, label, model_override,
//   messages_generation, peer_id, parent_session_id, pinned, branched_from,
//   branched_from_turn, compaction_cursor, routing_records
inline constexpr std::string_view kSessionColumns =
    "messages, context_window_tokens, label, model_override, messages_generation, peer_id, parent_session_id, "
    "pinned, branched_from, branched_from_turn, compaction_cursor, routing_records";
// The column after them, for reads that add one.
inline constexpr int kSessionColumnsEnd = 13;

// Fills `s` (all but its id and agent) from those columns of the current row
// of the session stored under `session_id`, its history from its rows on `c`
// (or from the `messages` column while that still holds an older whole-history
// blob). The history and the token count must read (a Memory error), the
// history must decode (a Serialization error); the others fall back to absent
// or zero, with the cursor clamped to the history.
std::expected<void, types::CorvexaError> read_session_columns(core::sqlite::Connection& c, std::string_view session_id,
                                                              const core::sqlite::Statement& stmt, Session& s);

// A column read that falls back to T's empty value on any error.
template <core::sqlite::ColumnValue T>
T tolerant(const core::sqlite::Statement& stmt, int col) {
  auto value = stmt.get<T>(col);
  return value ? std::move(*value) : T{};
}

// A BLOB column as a view valid until the next step; any other value (NULL
// or a wrong type) counts as absent.
inline std::optional<std::span<const std::uint8_t>> tolerant_blob(const core::sqlite::Statement& stmt, int col) {
  auto value = stmt.read_blob(col);
  if (!value) return std::nullopt;
  return *value;
}

// A count as SQLite holds it (signed) handed on unsigned, negative as 0.
inline std::uint64_t unsigned_count(std::int64_t n) { return n > 0 ? static_cast<std::uint64_t>(n) : 0; }

// A JSON number, or null when it is not finite.
inline Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

}  // namespace corvexa::memory::detail
