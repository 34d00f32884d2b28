#pragma once

// A plain JSON Lines copy of a session's history beside the database row,
// one line per message, for people and tools that read files.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/fs.h"
#include "core/json.h"
#include "core/serde/describe.h"
#include "memory/session/session.h"
#include "types/message/message.h"

namespace corvexa::memory {

// A thinking block shows at most this many bytes of its text in a line.
inline constexpr std::size_t kMirrorThinkingMaxBytes = 200;

// One line of the mirror: the time the file was written (the same on every
// line), the role, the message's text parts joined by line feeds, and its tool
// calls and results (key left out when none).
struct JsonlLine {
  std::string timestamp;
  types::Role role = types::Role::User;
  std::string content;
  std::vector<Json> tool_use;
};

constexpr auto serde_describe(serde::Tag<JsonlLine>) {
  using L = JsonlLine;
  return serde::record<L>("JsonlLine", serde::field("timestamp", &L::timestamp), serde::field("role", &L::role),
                          serde::field("content", &L::content),
                          serde::field("tool_use", &L::tool_use).omit_if_empty());
}

// The line of `message`, stamped `timestamp`.
JsonlLine jsonl_line(const types::Message& message, const std::string& timestamp);

// The mirror file of `session` in `dir`: "<session id>.jsonl".
std::filesystem::path jsonl_mirror_path(const Session& session, const std::filesystem::path& dir);

// Rewrites the mirror of `session` in `dir` (created with its parents when
// missing) from its whole history. The file is replaced atomically, so a
// failed write leaves the previous mirror whole; an empty history leaves an
// empty file.
std::expected<void, core::FsError> write_jsonl_mirror(const Session& session, const std::filesystem::path& dir);

}  // namespace corvexa::memory
