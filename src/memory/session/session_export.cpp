#include "memory/session/session_export.h"

#include <utility>

#include <fmt/format.h>

#include "core/serde/serde.h"
#include "core/time.h"

namespace corvexa::memory {

using types::ContentBlock;
using types::CorvexaError;

namespace {

constexpr std::string_view kImageFileRefused = "image_file blocks cannot be imported; send the image inline";

bool names_a_local_file(const std::vector<types::Message>& messages) {
  for (const types::Message& m : messages) {
    const auto* blocks = m.content.blocks();
    if (blocks == nullptr) continue;
    for (const ContentBlock& block : *blocks) {
      if (block.get_if<ContentBlock::ImageFile>() != nullptr) return true;
    }
  }
  return false;
}

}  // namespace

namespace detail {

bool read_export_messages(const serde::Value& v, std::vector<types::Message>& out, serde::ReadContext& ctx) {
  if (!serde::Codec<std::vector<types::Message>>::read(v, out, ctx)) return false;
  if (names_a_local_file(out)) return ctx.custom(v, std::string(kImageFileRefused));
  return true;
}

}  // namespace detail

SessionExport make_session_export(const Session& session, std::string_view radur_name) {
  SessionExport document;
  document.radur_name = std::string(radur_name);
  document.radur_id = session.radur_id.to_string();
  document.session_id = session.id.to_string();
  document.messages = session.messages;
  document.context_window_tokens = session.context_window_tokens;
  document.label = session.label;
  document.exported_at = core::format_rfc3339_offset(core::now_utc());
  return document;
}

std::expected<Session, CorvexaError> session_from_export(types::RadurId target, SessionExport document) {
  if (document.version != kSessionExportVersion) {
    return std::unexpected(
        CorvexaError::internal(fmt::format("Unsupported session export version: {}", document.version)));
  }
  const std::string target_text = target.to_string();
  if (!document.radur_id.empty() && document.radur_id != target_text) {
    return std::unexpected(CorvexaError::internal(fmt::format(
        "Session was exported from agent '{}', cannot import into '{}'", document.radur_id, target_text)));
  }
  if (document.messages.empty()) {
    return std::unexpected(CorvexaError::internal("Cannot import session with no messages"));
  }
  // A document built in the program rather than read is held to the reader's rule.
  if (names_a_local_file(document.messages)) {
    return std::unexpected(CorvexaError::internal(std::string(kImageFileRefused)));
  }
  Session session = Session::create(target);
  session.messages = std::move(document.messages);
  session.context_window_tokens = document.context_window_tokens;
  session.label = std::move(document.label);
  return session;
}

}  // namespace corvexa::memory
