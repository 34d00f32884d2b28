#pragma once

// An agent's canonical session: one cross-channel history per agent in the
// `canonical_sessions` table, each message tagged with the session it came
// from, with a plain-text summary of what compaction removed.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/serde/describe.h"
#include "core/sqlite/connection.h"
#include "types/error.h"
#include "types/identity/ids.h"
#include "types/message/message.h"

namespace corvexa::memory {

// An append without a threshold compacts once the history holds more entries
// than this; a compaction keeps the newest kCanonicalKeptEntries.
inline constexpr std::size_t kCanonicalCompactionThreshold = 100;
inline constexpr std::size_t kCanonicalKeptEntries = 50;
// A turn's context holds at most this many canonical messages.
inline constexpr std::size_t kCanonicalContextMessages = 50;
// One message contributes at most this many bytes of text to a summary (then
// "..."); the whole summary keeps at most its last kCanonicalSummaryMaxBytes.
inline constexpr std::size_t kCanonicalSummaryPartMaxBytes = 200;
inline constexpr std::size_t kCanonicalSummaryMaxBytes = 4000;

// One message of the canonical history and the session it came from (none
// when appended without a session, or read from the plain-list form).
struct CanonicalEntry {
  types::Message message;
  std::optional<types::SessionId> session_id;

  friend bool operator==(const CanonicalEntry&, const CanonicalEntry&) = default;
};

namespace detail {
// The session id of an entry: the codec's 16-byte form, or UUID text.
bool read_canonical_session_id(const serde::Value& v, std::optional<types::SessionId>& out,
                               serde::ReadContext& ctx);
}  // namespace detail

// Stored positionally as [message, session id] (nil when absent); readers also
// take a map keyed "message" and "session_id", a one-element array, and the
// session id as UUID text.
constexpr auto serde_describe(serde::Tag<CanonicalEntry>) {
  return serde::record<CanonicalEntry>(
             "CanonicalEntry", serde::field("message", &CanonicalEntry::message),
             serde::field("session_id", &CanonicalEntry::session_id).read_with(detail::read_canonical_session_id))
      .surplus_fewer_in_array();
}

// The in-memory form of one `canonical_sessions` row. A plain value.
struct CanonicalSession {
  types::RadurId radur_id;
  std::vector<CanonicalEntry> messages;  // oldest first
  // Index of the first entry not yet folded into the summary.
  std::size_t compaction_cursor = 0;
  std::optional<std::string> compacted_summary;
  // The session the summary describes; none when it is not tied to one.
  std::optional<types::SessionId> compacted_summary_session_id;
  std::optional<std::uint32_t> compacted_summary_tokens;
  std::string updated_at;  // RFC 3339, as stored

  friend bool operator==(const CanonicalSession&, const CanonicalSession&) = default;
};

// What a new turn takes from the canonical session.
struct CanonicalContext {
  std::optional<std::string> summary;
  std::vector<types::Message> messages;  // oldest first
};

// The agent's row read on `c`, which may be inside the caller's transaction.
// No row gives a fresh empty record stamped now (nothing is written). A blob
// that reads neither as entries nor as a plain list of messages is a
// Serialization error; an unreadable column other than the token count a
// Memory error; a summary session id that is not a UUID reads as none.
std::expected<CanonicalSession, types::CorvexaError> load_canonical_in_tx(core::sqlite::Connection& c,
                                                                         types::RadurId agent);

// Upserts the record on `c` as it stands (its `updated_at` included).
std::expected<void, types::CorvexaError> save_canonical_in_tx(core::sqlite::Connection& c,
                                                              const CanonicalSession& session);

// The encoded history blob and its reading (entries first, then the plain
// list of messages), nesting bounded.
std::vector<std::uint8_t> encode_canonical_entries(const std::vector<CanonicalEntry>& entries);
std::expected<std::vector<CanonicalEntry>, types::CorvexaError> decode_canonical_entries(
    std::span<const std::uint8_t> blob);

// Appends `added` (tagged with `session`) to `canonical` and compacts when the
// history holds more than `threshold` entries: the entries before the newest
// kCanonicalKeptEntries are dropped, and those from the cursor on that belong
// to `session` (or to none) are summarised into the summary. No database.
void append_and_compact(CanonicalSession& canonical, std::span<const types::Message> added,
                        std::size_t threshold, std::optional<types::SessionId> session);

// The summary and the last kCanonicalContextMessages messages a turn of
// `session` may see: with a session, entries of other sessions and a summary
// owned by another session are left out. No database.
CanonicalContext canonical_context_of(const CanonicalSession& canonical, std::optional<types::SessionId> session);

}  // namespace corvexa::memory
