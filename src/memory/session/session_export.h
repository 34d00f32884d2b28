#pragma once

// The JSON document a session leaves the system as, and the record an import
// builds from it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/serde/describe.h"
#include "core/serde/ordered_map.h"
#include "memory/session/session.h"
#include "types/error.h"
#include "types/message/message.h"

namespace corvexa::memory {

// The only document version written and accepted.
inline constexpr std::uint32_t kSessionExportVersion = 1;

// One exported session. A plain value.
struct SessionExport {
  std::uint32_t version = kSessionExportVersion;
  std::string radur_name;
  std::string radur_id;    // lower-case hyphenated; empty imports anywhere
  std::string session_id;  // not reused by an import
  std::vector<types::Message> messages;
  std::uint64_t context_window_tokens = 0;
  std::optional<std::string> label;
  std::string exported_at;  // RFC 3339
  serde::OrderedMap<Json> metadata;

  friend bool operator==(const SessionExport&, const SessionExport&) = default;
};

namespace detail {
// The history of a document from outside: refuses image-file blocks, which
// name a file on this machine that a later model call would read and send.
bool read_export_messages(const serde::Value& v, std::vector<types::Message>& out, serde::ReadContext& ctx);
}  // namespace detail

// All nine keys on write, in this order, `label` null when none. Readers take
// an object (unknown keys skipped, `label` and `metadata` optional) or an
// array of the values in order (only `metadata` may be left out); each value
// must have its type (a negative or fractional version is refused). An
// image-file block anywhere in `messages` is refused as a format error.
constexpr auto serde_describe(serde::Tag<SessionExport>) {
  using E = SessionExport;
  using serde::field;
  return serde::record<E>("SessionExport", field("version", &E::version), field("radur_name", &E::radur_name),
                          field("radur_id", &E::radur_id), field("session_id", &E::session_id),
                          field("messages", &E::messages).read_with(detail::read_export_messages),
                          field("context_window_tokens", &E::context_window_tokens), field("label", &E::label),
                          field("exported_at", &E::exported_at), field("metadata", &E::metadata).defaulted())
      .optionals_required_in_array();
}

// The document of `session`, exported now from the agent named `radur_name`.
SessionExport make_session_export(const Session& session, std::string_view radur_name);

// The new session an import of `document` into `target` creates: a fresh id,
// the document's history, token count and label, every other field at its
// default. Internal errors, in this order: a version other than 1; a
// non-empty `radur_id` that is not the target's lower-case id text; no
// messages; an image-file block (as the reader refuses it).
std::expected<Session, types::CorvexaError> session_from_export(types::RadurId target, SessionExport document);

}  // namespace corvexa::memory
