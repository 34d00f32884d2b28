/*
 * Turns a session's history into JSON Lines text and replaces the mirror file with it. Each
 * message becomes one record: plain text is taken over as it stands, while a block list is split
 * into readable text parts and tool objects. The records are serialised one by one into a single
 * string, which is written in one atomic step once the directory exists.
 */
#include "memory/session/session_mirror.h"

#include <system_error>
#include <utility>

#include "core/serde/serde.h"
#include "core/time.h"
#include "core/utf8.h"

namespace corvexa::memory {

namespace fs = std::filesystem;
using types::ContentBlock;

namespace {

// The text part of a block, or none for a block that gives none.
std::optional<std::string> text_part(const ContentBlock& block) {
  if (const auto* b = block.get_if<ContentBlock::Text>()) return b->text;
  if (const auto* b = block.get_if<ContentBlock::Image>()) return "[image: " + b->media_type + "]";
  if (const auto* b = block.get_if<ContentBlock::ImageFile>()) return "[image: " + b->media_type + "]";
  if (const auto* b = block.get_if<ContentBlock::Thinking>()) {
    const std::string_view text = b->thinking;
    // The cut falls back to a character boundary, because cutting at the byte limit itself could
    // split a multi-byte character and put invalid UTF-8 in the line.
    return "[thinking: " + std::string(text.substr(0, core::utf8_floor_boundary(text, kMirrorThinkingMaxBytes))) +
           "]";
  }
  return std::nullopt;
}

// The tool object of a block, or none.
std::optional<Json> tool_object(const ContentBlock& block) {
  if (const auto* b = block.get_if<ContentBlock::ToolUse>()) {
    Json tool = Json::object();
    tool["type"] = "tool_use";
    tool["id"] = b->id;
    tool["name"] = b->name;
    tool["input"] = b->input;
    return tool;
  }
  if (const auto* b = block.get_if<ContentBlock::ToolResult>()) {
    Json tool = Json::object();
    tool["type"] = "tool_result";
    tool["tool_use_id"] = b->tool_use_id;
    tool["content"] = b->content;
    tool["is_error"] = b->is_error;
    return tool;
  }
  return std::nullopt;
}

}  // namespace

JsonlLine jsonl_line(const types::Message& message, const std::string& timestamp) {
  JsonlLine line;
  line.timestamp = timestamp;
  line.role = message.role;
  if (const std::string* text = message.content.text()) {
    line.content = *text;
    return line;
  }
  // A flag, not a test for empty content, decides on the separator, so an empty first part still
  // counts: the parts "" and "a" give a line feed followed by "a".
  bool first = true;
  // The dereference relies on content that is not plain text being a block list. A block that
  // gives neither a text part nor a tool object leaves no trace in the line.
  for (const ContentBlock& block : *message.content.blocks()) {
    if (auto part = text_part(block)) {
      if (!first) line.content += '\n';
      line.content += *part;
      first = false;
    } else if (auto tool = tool_object(block)) {
      line.tool_use.push_back(std::move(*tool));
    }
  }
  return line;
}

fs::path jsonl_mirror_path(const Session& session, const fs::path& dir) {
  return dir / (session.id.to_string() + ".jsonl");
}

std::expected<void, core::FsError> write_jsonl_mirror(const Session& session, const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(core::FsError("cannot create", dir, ec));
  const std::string timestamp = core::format_rfc3339_offset(core::now_utc());
  std::string text;
  for (const types::Message& m : session.messages) {
    // Line feeds inside the content are escaped by JSON, so the one added below is the only break
    // between records.
    text += serde::to_json(jsonl_line(m, timestamp));
    text += '\n';
  }
  return core::atomic_write(jsonl_mirror_path(session, dir), text);
}

}  // namespace corvexa::memory
