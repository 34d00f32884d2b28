#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "types/identity/ids.h"
#include "types/message/message.h"
#include "types/message/routing_record.h"

namespace corvexa::memory {

// One persistent conversation of one agent: its history, the token estimate
// of its context window, label, model override, lineage, pin, compaction
// cursor and the routing records of the messages. A plain value that owns all
// its data; copies are deep. One caller works on a session at a time (the
// kernel's turn locks keep two turns of one session apart); it has no lock.
struct Session {
  types::SessionId id;
  types::RadurId radur_id;
  std::vector<types::Message> messages;  // oldest first
  // Keys are indexes into `messages`.
  types::RoutingRecords routing_records;
  // Stored and returned as the caller sets it.
  std::uint64_t context_window_tokens = 0;
  std::optional<std::string> label;
  std::optional<types::SessionId> parent_session_id;
  std::optional<types::SessionId> branched_from;
  std::optional<std::uint32_t> branched_from_turn;
  std::optional<std::string> model_override;
  // Raised by exactly one on every change of `messages` (wrapping at 2^64).
  // Persisted, never compared by the store: holders of a copy use it to see
  // whether the history changed meanwhile.
  std::uint64_t messages_generation = 0;
  // The generation right after the last history repair before a save; kept
  // in memory only.
  std::optional<std::uint64_t> last_repaired_generation;
  std::optional<std::string> peer_id;
  bool pinned = false;
  // Position in `messages` up to which the history has been summarised.
  std::size_t compaction_cursor = 0;

  // A new session of `agent` with a fresh random id and every other field at
  // its default.
  static Session create(types::RadurId agent);

  // Appends `message`; raises the generation.
  void push_message(types::Message message);
  // Replaces the whole history; raises the generation.
  void replace_messages(std::vector<types::Message> messages);
  // Raises the generation after an edit of `messages` in place.
  void mark_messages_changed() { ++messages_generation; }
  // A deep copy.
  Session clone() const { return *this; }

  friend bool operator==(const Session&, const Session&) = default;
};

// The few columns of a session that callers need without its history.
struct SessionMeta {
  types::RadurId radur_id;
  std::optional<std::string> model_override;
  std::uint64_t context_window_tokens = 0;
  std::optional<std::string> peer_id;

  friend bool operator==(const SessionMeta&, const SessionMeta&) = default;
};

// The longest label, in characters, before it is cut and ends in "…".
inline constexpr std::size_t kSessionLabelMaxChars = 60;

// A name for a session taken from the text of its first user message: its
// white space runs collapsed to single spaces, at most kSessionLabelMaxChars
// characters (a longer text is cut and ends in "…"). For block content the
// text blocks are joined by spaces, up to the first one that brings the text
// to kSessionLabelMaxChars bytes. None without a user message, or when the
// first one has no text that is not blank.
std::optional<std::string> derive_session_label(std::span<const types::Message> messages);

// Whole milliseconds from the first to the last timestamped message; none
// when fewer than two differ in time or the last is not later than the first.
std::optional<std::int64_t> session_duration_ms(std::span<const types::Message> messages);

// The stored lineage columns as ids. A text that is not a UUID reads as none,
// with a warning that quotes it.
std::optional<types::SessionId> parse_parent_session_id(const std::optional<std::string>& text);
std::optional<types::SessionId> parse_branched_from(const std::optional<std::string>& text);

// The stored form of the routing records: a MessagePack map from the index
// (unsigned, shortest form) to a map with "served_model" and "routing_reason",
// in ascending index order.
std::vector<std::uint8_t> encode_routing_records(const types::RoutingRecords& records);

// The routing records of a stored column. Never fails: no column gives an
// empty map; a column that does not decode (truncated, not a map, a key that
// is not a non-negative integer, a broken record) gives an empty map and a
// warning, so one bad record discards them all. Bytes after a complete map
// are ignored; an index given twice keeps its later record.
types::RoutingRecords parse_routing_records(std::optional<std::span<const std::uint8_t>> blob);

}  // namespace corvexa::memory
