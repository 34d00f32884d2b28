/*
 * Keeps one running history per agent in the canonical_sessions table, where an entry can carry
 * the session it came from. A row is loaded into a CanonicalSession, append_and_compact adds
 * messages and folds the oldest ones into a bounded summary, and a save writes the row back.
 * canonical_context_of then picks the messages and summary that one session may see. Compaction
 * changes only the object in memory. A save replaces the whole history, so load, append and save
 * belong in one transaction, or messages written in between are lost.
 */
#include "memory/session/canonical_session.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "core/serde/serde.h"
#include "core/time.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "memory/db/store_support.h"

namespace corvexa::memory {

namespace sqlite = core::sqlite;
using types::CorvexaError;
using types::Message;
using types::SessionId;

namespace {

// Nesting bound of the history blob, for both readings.
constexpr int kCanonicalDecodeDepth = 1024;
constexpr std::string_view kSummaryPartEllipsis = "...";

// The summary line of one message, or none when it has no text.
std::optional<std::string> summary_part(const Message& m) {
  std::string text = m.content.text_content();
  if (text.empty()) return std::nullopt;
  // The limit applies to the text alone; the role and the ellipsis come on top, so a finished line
  // can be longer. The cut moves back to a character boundary, as the limit may fall inside a
  // multi-byte character.
  if (text.size() > kCanonicalSummaryPartMaxBytes) {
    text.resize(core::utf8_floor_boundary(text, kCanonicalSummaryPartMaxBytes));
    text += kSummaryPartEllipsis;
  }
  std::string part(types::display_name(m.role));
  part += ": ";
  part += text;
  return part;
}

}  // namespace

namespace detail {

// Accepts three forms: null for no session, a UUID as text, and whatever the regular SessionId
// codec reads. A failed reading leaves `out` as it was.
bool read_canonical_session_id(const serde::Value& v, std::optional<SessionId>& out, serde::ReadContext& ctx) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  if (v.is_string()) {
    auto parsed = core::Uuid::parse(v.as_string());
    if (!parsed) return ctx.custom(v, parsed.error().display());
    out = SessionId(*parsed);
    return true;
  }
  SessionId id;
  if (!serde::Codec<SessionId>::read(v, id, ctx)) return false;
  out = id;
  return true;
}

}  // namespace detail

// The positional shape identifies fields by their place, so reordering the fields of
// CanonicalEntry would change how stored blobs are read.
std::vector<std::uint8_t> encode_canonical_entries(const std::vector<CanonicalEntry>& entries) {
  return serde::to_msgpack(entries, serde::Shape::Positional);
}

std::expected<std::vector<CanonicalEntry>, CorvexaError> decode_canonical_entries(
    std::span<const std::uint8_t> blob) {
  const serde::MsgpackReadOptions options{.max_depth = kCanonicalDecodeDepth};
  // A blob holding bare messages fails this reading and is tried again below as a list of Message.
  // If both fail, the caller gets the error of the second reading.
  if (auto entries = serde::from_msgpack<std::vector<CanonicalEntry>>(blob, options)) return std::move(*entries);
  auto plain = serde::from_msgpack<std::vector<Message>>(blob, options);
  if (!plain) return std::unexpected(CorvexaError::serialization(std::move(plain.error())));
  std::vector<CanonicalEntry> entries;
  entries.reserve(plain->size());
  // With no session set, these messages pass the filter in canonical_context_of for every session.
  for (Message& m : *plain) entries.push_back(CanonicalEntry{std::move(m), std::nullopt});
  return entries;
}

std::expected<CanonicalSession, CorvexaError> load_canonical_in_tx(sqlite::Connection& c, types::RadurId agent) {
  auto stmt = c.prepare(
      "SELECT messages, compaction_cursor, compacted_summary, compacted_summary_session_id, "
      "compacted_summary_tokens, updated_at FROM canonical_sessions WHERE radur_id = ?1");
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  if (auto bound = stmt->bind_all(agent.to_string()); !bound) return std::unexpected(memory_error(bound.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(memory_error(std::move(row.error())));
  CanonicalSession canonical;
  canonical.radur_id = agent;
  // An agent without a row gets an empty session stamped with the current time, not an error.
  // Nothing is stored until a save.
  if (!*row) {
    canonical.updated_at = core::format_rfc3339_offset(core::now_utc());
    return canonical;
  }

  RowReader reader(*stmt);
  const auto cursor = reader.get<std::int64_t>(1);
  canonical.compacted_summary = reader.get<std::optional<std::string>>(2);
  const auto summary_session = reader.get<std::optional<std::string>>(3);
  canonical.updated_at = reader.get<std::string>(5);
  // One check covers all the reads made through the reader, and it comes before their values are
  // used.
  if (reader.error()) return std::unexpected(memory_error(*reader.error()));
  // Read outside the reader, so a failed read leaves the count unset instead of failing the load.
  if (auto tokens = stmt->get<std::optional<std::int64_t>>(4); tokens && *tokens) {
    canonical.compacted_summary_tokens = static_cast<std::uint32_t>(**tokens);  // the low 32 bits
  }
  // Clamped before the cast: a stored -1 would turn into a huge index, and append_and_compact
  // would then find nothing to compact.
  canonical.compaction_cursor = static_cast<std::size_t>(std::max<std::int64_t>(cursor, 0));
  if (summary_session) {
    if (auto id = SessionId::parse(*summary_session)) canonical.compacted_summary_session_id = *id;
  }
  auto blob = stmt->read_blob(0);
  if (!blob) return std::unexpected(memory_error(std::move(blob.error())));
  auto entries = decode_canonical_entries(*blob);
  if (!entries) return std::unexpected(std::move(entries.error()));
  canonical.messages = std::move(*entries);
  return canonical;
}

// One statement serves new and existing agents, because the numbered placeholders let the update
// reuse the values bound for the insert. The arguments must stay in the order ?1 to ?7. updated_at
// is stored as the session holds it, so the caller has to refresh it first.
std::expected<void, CorvexaError> save_canonical_in_tx(sqlite::Connection& c, const CanonicalSession& session) {
  const std::vector<std::uint8_t> blob = encode_canonical_entries(session.messages);
  std::optional<std::string> summary_session;
  if (session.compacted_summary_session_id) summary_session = session.compacted_summary_session_id->to_string();
  auto saved = c.execute(
      "INSERT INTO canonical_sessions (radur_id, messages, compaction_cursor, compacted_summary, "
      "compacted_summary_session_id, compacted_summary_tokens, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
      "ON CONFLICT(radur_id) DO UPDATE SET messages = ?2, compaction_cursor = ?3, compacted_summary = ?4, "
      "compacted_summary_session_id = ?5, compacted_summary_tokens = ?6, updated_at = ?7",
      session.radur_id.to_string(), sqlite::Blob{blob}, session.compaction_cursor, session.compacted_summary,
      summary_session, session.compacted_summary_tokens, session.updated_at);
  if (!saved) return std::unexpected(memory_error(std::move(saved.error())));
  return {};
}

// The messages are appended in any case; compaction starts only when the size exceeds the
// threshold, not when it equals it. If 50 entries were kept and the threshold were 100, a history
// of 120 would be cut at 70, leaving the newest 50.
void append_and_compact(CanonicalSession& canonical, std::span<const Message> added, std::size_t threshold,
                        std::optional<SessionId> session) {
  for (const Message& m : added) canonical.messages.push_back(CanonicalEntry{m, session});
  const std::size_t size = canonical.messages.size();
  if (size <= threshold) return;
  const std::size_t cut = size > kCanonicalKeptEntries ? size - kCanonicalKeptEntries : 0;
  // Entries before the cursor are already covered by the summary, so a cut at or below it has
  // nothing new to fold.
  if (cut <= canonical.compaction_cursor) return;

  std::vector<std::string> parts;
  // The earlier summary goes first to keep the text in time order, and only when its owner
  // matches. Two empty optionals compare equal, so a summary without an owner is carried on by an
  // append without a session.
  if (canonical.compacted_summary && canonical.compacted_summary_session_id == session) {
    parts.push_back(*canonical.compacted_summary);
  }
  for (std::size_t i = canonical.compaction_cursor; i < cut; ++i) {
    const CanonicalEntry& entry = canonical.messages[i];
    // Keeps another session's words out of a summary that will be owned by this one. Entries
    // without a session are included, and an append without a session includes all of them.
    if (session && entry.session_id && *entry.session_id != *session) continue;
    if (auto part = summary_part(entry.message)) parts.push_back(std::move(*part));
  }
  // When no part has text, the previous summary and its owner stay as they are.
  if (!parts.empty()) {
    std::string summary;
    for (const std::string& part : parts) {
      if (!summary.empty()) summary += '\n';
      summary += part;
    }
    if (summary.size() > kCanonicalSummaryMaxBytes) {
      // Drops the oldest text from the front. The boundary moves forward, so the rest stays within
      // the limit: with a limit of 10 and 13 bytes the cut is at 3, or at 4 if byte 3 lies inside
      // a character, leaving 9.
      summary.erase(0, core::utf8_ceil_boundary(summary, summary.size() - kCanonicalSummaryMaxBytes));
    }
    canonical.compacted_summary = std::move(summary);
    canonical.compacted_summary_session_id = session;
  }
  canonical.messages.erase(canonical.messages.begin(), canonical.messages.begin() + static_cast<std::ptrdiff_t>(cut));
  // The erase shifted the indexes, so a cursor left at its old value would skip entries that were
  // never summarised.
  canonical.compaction_cursor = 0;
}

CanonicalContext canonical_context_of(const CanonicalSession& canonical, std::optional<SessionId> session) {
  // Pointers into `canonical` avoid copying messages that the limit drops; the chosen ones are
  // copied before returning.
  std::vector<const Message*> visible;
  for (const CanonicalEntry& entry : canonical.messages) {
    if (!session || !entry.session_id || *entry.session_id == *session) visible.push_back(&entry.message);
  }
  // The limit applies after the session filter, so messages of other sessions do not use up
  // places. The newest visible messages are kept, in their original order.
  const std::size_t skip = visible.size() > kCanonicalContextMessages ? visible.size() - kCanonicalContextMessages : 0;
  CanonicalContext context;
  context.messages.reserve(visible.size() - skip);
  for (std::size_t i = skip; i < visible.size(); ++i) context.messages.push_back(*visible[i]);
  // The summary is withheld only when both sides name a session and the two differ; a summary
  // without an owner, or a call without a session, lets it through.
  const bool owned_elsewhere =
      session && canonical.compacted_summary_session_id && *canonical.compacted_summary_session_id != *session;
  if (!owned_elsewhere) context.summary = canonical.compacted_summary;
  return context;
}

}  // namespace corvexa::memory
