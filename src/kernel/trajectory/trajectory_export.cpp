/*
 * Turns one stored session into a redacted bundle and writes that bundle as a single JSON document
 * or as JSON Lines. export_session_trajectory looks up the agent, builds an exporter with the
 * agent's policy and hands over to export_session, which reads the session, checks its owner and
 * redacts message by message. Redaction happens while the bundle is built; to_json and to_jsonl
 * only lay out what it already holds. Both writers go through the same metadata and message
 * helpers, so the two forms stay alike.
 */
#include "kernel/trajectory/trajectory_export.h"

#include <variant>

#include "core/digest.h"
#include "core/serde/enum_codec.h"
#include "core/version.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/trajectory/trajectory_sink.h"

namespace corvexa::kernel {

using types::ContentBlock;
using types::CorvexaError;

namespace {

// Picks the branch at compile time from the block's variant type. Free text goes through
// redact_text, while a tool's input is a JSON tree and needs redact_json to reach the strings
// inside it.
Json block_json(const RedactionPolicy& policy, const ContentBlock& block) {
  Json out = Json::object();
  std::visit(
      [&](const auto& b) {
        using B = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<B, ContentBlock::Text>) {
          out["type"] = "text";
          out["text"] = redact_text(policy, b.text);
        } else if constexpr (std::is_same_v<B, ContentBlock::Thinking>) {
          out["type"] = "thinking";
          out["thinking"] = redact_text(policy, b.thinking);
        } else if constexpr (std::is_same_v<B, ContentBlock::ToolUse>) {
          out["type"] = "tool_use";
          out["id"] = b.id;
          out["name"] = b.name;
          out["input"] = redact_json(policy, b.input);
        } else if constexpr (std::is_same_v<B, ContentBlock::ToolResult>) {
          out["type"] = "tool_result";
          out["tool_use_id"] = b.tool_use_id;
          out["tool_name"] = b.tool_name;
          out["content"] = redact_text(policy, b.content);
          out["is_error"] = b.is_error;
        } else if constexpr (std::is_same_v<B, ContentBlock::Image>) {
          out["type"] = "image";
          out["media_type"] = b.media_type;
          // Only the length of the held data goes out; the bytes themselves never enter the
          // bundle.
          out["data_bytes"] = static_cast<std::uint64_t>(b.data.size());
        } else if constexpr (std::is_same_v<B, ContentBlock::ImageFile>) {
          out["type"] = "image_file";
          out["media_type"] = b.media_type;
          out["path"] = redact_text(policy, b.path);
        } else {
          // A block type without a branch above still compiles and ends here, keeping its place in
          // the message but none of its content.
          out["type"] = "unknown";
        }
      },
      block.value);
  return out;
}

// Brings both content shapes to one: plain text "hi" becomes the single block
// {"type":"text","text":"hi"}, so readers of a bundle only ever meet a list of blocks.
RedactedMessage redacted_message(const RedactionPolicy& policy, const types::Message& message) {
  RedactedMessage out;
  out.role = std::string(core::serde::name_of(message.role));
  out.pinned = message.pinned;
  out.timestamp = message.timestamp;
  if (const std::string* text = message.content.text()) {
    Json block = Json::object();
    block["type"] = "text";
    block["text"] = redact_text(policy, *text);
    out.content.push_back(std::move(block));
  } else {
    // Content that is not plain text must hold a block list, since the pointer is dereferenced
    // unchecked.
    const auto& blocks = *message.content.blocks();
    out.content.reserve(blocks.size());
    for (const ContentBlock& block : blocks) out.content.push_back(block_json(policy, block));
  }
  return out;
}

// Optional values that are not set are left out instead of being written as null, so a reader must
// test for the key.
Json metadata_json(const TrajectoryMetadata& m) {
  Json out = Json::object();
  out["radur_id"] = m.radur_id;
  out["radur_name"] = m.radur_name;
  out["session_id"] = m.session_id;
  if (m.session_label) out["session_label"] = *m.session_label;
  out["model"] = m.model;
  out["provider"] = m.provider;
  out["system_prompt_sha256"] = m.system_prompt_sha256;
  out["message_count"] = m.message_count;
  out["context_window_tokens"] = m.context_window_tokens;
  out["exported_at"] = core::format_rfc3339_offset(m.exported_at);
  out["corvexa_version"] = m.corvexa_version;
  out["redaction_credentials"] = m.redaction_credentials;
  out["redaction_workspace_paths"] = m.redaction_workspace_paths;
  if (m.cache_hit_ratio) out["cache_hit_ratio"] = *m.cache_hit_ratio;
  return out;
}

Json message_json(const RedactedMessage& m) {
  Json out = Json::object();
  out["role"] = m.role;
  out["pinned"] = m.pinned;
  if (m.timestamp) out["timestamp"] = core::format_rfc3339_offset(*m.timestamp);
  Json content = Json::array();
  for (const Json& block : m.content) content.push_back(block);
  out["content"] = std::move(content);
  return out;
}

// No indentation keeps a value on one line, and JSON escapes line breaks inside strings, which is
// what JSON Lines relies on. The replace handler turns invalid UTF-8 into U+FFFD; the default
// handler would throw on it.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

Json TrajectoryBundle::to_json() const {
  Json out = Json::object();
  out["schema_version"] = schema_version;
  out["metadata"] = metadata_json(metadata);
  Json list = Json::array();
  for (const RedactedMessage& m : messages) list.push_back(message_json(m));
  out["messages"] = std::move(list);
  return out;
}

std::string TrajectoryBundle::to_jsonl() const {
  Json head = Json::object();
  head["kind"] = "metadata";
  head["schema_version"] = schema_version;
  head["metadata"] = metadata_json(metadata);
  // The metadata line is written even without messages, so a bundle of two messages gives three
  // lines, with indexes 0 and 1 on the last two.
  std::string out = compact(head) + "\n";
  for (std::size_t i = 0; i < messages.size(); ++i) {
    Json line = Json::object();
    line["kind"] = "message";
    line["index"] = static_cast<std::uint64_t>(i);
    line["message"] = message_json(messages[i]);
    out += compact(line);
    out += '\n';
  }
  return out;
}

// Fills what is known without reading the session. The label stays unset and both counts stay 0
// until export_session overwrites them from the stored session.
TrajectoryMetadata TrajectoryExporter::metadata(const types::RadurId& radur, const types::SessionId& session,
                                                const TrajectoryRadurInfo& info) const {
  TrajectoryMetadata m;
  m.radur_id = radur.to_string();
  m.radur_name = info.radur_name;
  m.session_id = session.to_string();
  m.model = info.model;
  m.provider = info.provider;
  m.system_prompt_sha256 = core::sha256_hex(info.system_prompt);
  m.exported_at = core::now_utc();
  m.corvexa_version = std::string(core::kReleaseVersion);
  m.redaction_credentials = policy_.redact_credentials;
  // Records that a workspace root was set in the policy, not that any path was found and replaced.
  m.redaction_workspace_paths = policy_.workspace_root.has_value();
  return m;
}

std::expected<TrajectoryBundle, CorvexaError> TrajectoryExporter::export_session(
    const types::RadurId& radur, const types::SessionId& session, const TrajectoryRadurInfo& info) const {
  auto stored = memory_->get_session(session);
  // Two layers are checked in turn: the outer one says whether the read worked, the inner one
  // whether a session was there.
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::unexpected(CorvexaError::memory_msg("session " + session.to_string() + " not found"));
  const memory::Session& s = **stored;
  // The owner is checked before any message is copied, so one agent's id cannot be used to export
  // another agent's session.
  if (s.radur_id != radur) {
    return std::unexpected(CorvexaError::memory_msg("session " + session.to_string() + " does not belong to agent " +
                                                    radur.to_string()));
  }
  TrajectoryBundle bundle;
  bundle.messages.reserve(s.messages.size());
  for (const types::Message& m : s.messages) bundle.messages.push_back(redacted_message(policy_, m));
  bundle.metadata = metadata(radur, session, info);
  bundle.metadata.session_label = s.label;
  bundle.metadata.message_count = s.messages.size();
  bundle.metadata.context_window_tokens = s.context_window_tokens;
  return bundle;
}

std::expected<TrajectoryBundle, KernelError> export_session_trajectory(CorvexaKernel& kernel,
                                                                       const types::RadurId& radur,
                                                                       const types::SessionId& session) {
  const auto entry = kernel.radur_registry().get(radur);
  if (!entry) return std::unexpected(KernelError(CorvexaError::radur_not_found(radur.to_string())));
  TrajectoryExporter exporter(kernel.memory_substrate(), radur_redaction_policy(kernel, radur));
  // Filled by position, and all four fields are strings: swapping two would compile and mislabel
  // the export, so keep the order of TrajectoryRadurInfo.
  const TrajectoryRadurInfo info{entry->name, entry->manifest.model.model, entry->manifest.model.provider,
                                 entry->manifest.model.system_prompt};
  // This first read only tells a session that was never saved from a stored one; export_session
  // reads it again for the content. An unsaved id that is not the agent's current session falls
  // through and gets the "not found" error there.
  auto stored = kernel.memory_substrate()->get_session(session);
  if (!stored) return std::unexpected(KernelError(std::move(stored.error())));
  if (!*stored && entry->session_id == session) {
    // The current session before its first save: an empty conversation.
    TrajectoryBundle empty;
    // Label, message count and context window keep their defaults, as there is no stored session
    // to take them from.
    empty.metadata = exporter.metadata(radur, session, info);
    return empty;
  }
  auto bundle = exporter.export_session(radur, session, info);
  if (!bundle) return std::unexpected(KernelError(std::move(bundle.error())));
  return std::move(*bundle);
}

}  // namespace corvexa::kernel
