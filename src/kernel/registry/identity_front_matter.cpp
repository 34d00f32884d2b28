/*
 * Edits the "---" block at the top of an agent's IDENTITY.md as text, changing single lines and
 * carrying the rest over byte for byte instead of parsing and reprinting it. Two pure functions
 * compute the new text, one for the personality fields and one for the name. rewrite_personality
 * and reconcile_identity_name wrap them with the file work: check the path, read, compute, write.
 * Both hold the shared lock from before the read until after the write, so an edit by another
 * holder of the lock cannot be lost in between.
 */
#include "kernel/registry/identity_front_matter.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/log.h"
#include "runtime/tools/workspace/workspace_paths.h"

namespace corvexa::kernel {

namespace fs = std::filesystem;
using types::CorvexaError;

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kFence = "---";
constexpr std::string_view kIdentityDir = ".identity";
constexpr std::string_view kIdentityFile = "IDENTITY.md";
// An IDENTITY.md larger than this is not read for a rewrite.
constexpr std::size_t kMaxIdentityReadBytes = 1024 * 1024;

constexpr std::string_view kNoFile =
    "the agent has no .identity/IDENTITY.md to hold its personality; create it with PUT "
    "/api/agents/{id}/files/IDENTITY.md, or respawn the agent with `generate_identity_files` enabled (the default), "
    "which writes it from the template";
constexpr std::string_view kNotRegular =
    ".identity/IDENTITY.md is not a regular file, so its personality fields are not rewritten";
constexpr std::string_view kUnclosed =
    ".identity/IDENTITY.md opens a `---` front matter block that is never closed; fix the file before editing its "
    "personality";

// Strips the line ending along with trailing blanks, so "--- \r\n" still compares equal to the
// fence. Leading blanks stay, so an indented "---" is not a fence.
std::string_view trim_end(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' || line.back() == '\n')) {
    line.remove_suffix(1);
  }
  return line;
}

// The lines of `text`, each with its own line ending.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The pieces are views into `text` and must not outlive it. Joined in order they give it back
  // exactly: "a\nb" becomes "a\n" and "b", and an empty text gives no lines.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  return lines;
}

std::string field_line(std::string_view key, std::string_view value, std::string_view newline) {
  return value.empty() ? fmt::format("{}:{}", key, newline) : fmt::format("{}: {}{}", key, value, newline);
}

// The colon must follow the key directly, so "vibes: x" is not taken for "vibe". This is stricter
// than key_value further down, which allows blanks before the colon.
bool is_key_line(std::string_view line, std::string_view key) {
  return line.starts_with(key) && line.substr(key.size()).starts_with(':');
}

std::expected<std::string, CorvexaError> read_identity(const fs::path& root, const fs::path& relative) {
  // The type is checked on the open descriptor and the text is read from that same descriptor, so
  // the file that was checked is the file that is read, even if the path changes meanwhile.
  auto fd = core::open_beneath(root, relative, O_RDONLY);
  if (!fd) {
    // An open that was refused is reported as the conflict for an irregular file; other open
    // errors keep their system code.
    if (fd.error().action() == "refusing") return std::unexpected(CorvexaError::conflict(std::string(kNotRegular)));
    return std::unexpected(CorvexaError::io(fd.error().code()));
  }
  struct stat info {};
  if (::fstat(fd->get(), &info) != 0) return std::unexpected(CorvexaError::io({errno, std::system_category()}));
  if (!S_ISREG(info.st_mode)) return std::unexpected(CorvexaError::conflict(std::string(kNotRegular)));
  auto text = core::read_regular_file(*fd, root / relative, kMaxIdentityReadBytes);
  if (!text) return std::unexpected(CorvexaError::io(text.error().code()));
  return std::move(*text);
}

}  // namespace

std::mutex& identity_front_matter_lock() {
  // Built on first use, which the language makes thread-safe. The mutex is not recursive, so a
  // caller already holding it must not call rewrite_personality or reconcile_identity_name.
  static std::mutex lock;
  return lock;
}

std::expected<std::string, CorvexaError> with_personality_front_matter(std::string_view text,
                                                                       const types::RadurPersonality& personality) {
  // The mark is set aside so that the first line can be compared with the fence, then put back at
  // the start of the result.
  const std::size_t bom = text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  const std::string_view body = text.substr(bom);
  std::vector<std::string_view> lines = split_lines(body);
  const auto fields = personality.front_matter_fields();
  std::string out(text.substr(0, bom));
  if (lines.empty() || trim_end(lines.front()) != kFence) {
    // A single "\r\n" anywhere in the body selects that style for the new block.
    const std::string_view newline = body.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    out += fmt::format("{}{}", kFence, newline);
    for (const auto& [key, value] : fields) out += field_line(key, value, newline);
    out += fmt::format("{}{}", kFence, newline);
    out += body;
    return out;
  }
  // Counting starts after the opening fence. For "---\nvibe: a\n---\nHi" closing ends at 2;
  // reaching lines.size() means there is no closing fence.
  std::size_t closing = 1;
  while (closing < lines.size() && trim_end(lines[closing]) != kFence) ++closing;
  if (closing == lines.size()) return std::unexpected(CorvexaError::conflict(std::string(kUnclosed)));
  const std::string_view newline = lines.front().ends_with("\r\n") ? "\r\n" : "\n";

  std::vector<std::string> block;
  for (std::size_t i = 1; i < closing; ++i) block.emplace_back(lines[i]);
  for (const auto& [key, value] : fields) {
    bool replaced = false;
    for (std::string& line : block) {
      if (!is_key_line(line, key)) continue;
      // The replaced line keeps its own ending, so a file with mixed endings changes only where a
      // value does.
      const std::string_view ending = line.ends_with("\r\n") ? "\r\n" : line.ends_with('\n') ? "\n" : "";
      line = field_line(key, value, ending);
      replaced = true;
      break;
    }
    // Missing keys gather just above the closing fence in field order. The line before them always
    // ends in a newline, because the fence follows it, so a new line cannot run into it.
    if (!replaced) block.push_back(field_line(key, value, newline));
  }
  out += lines.front();
  for (const std::string& line : block) out += line;
  for (std::size_t i = closing; i < lines.size(); ++i) out += lines[i];
  return out;
}

std::expected<void, CorvexaError> rewrite_personality(const fs::path& workspace,
                                                      const types::RadurPersonality& personality) {
  for (const auto& [key, value] : personality.front_matter_fields()) {
    // A line break would let a value add lines of its own: "x\n---" would close the block early.
    // Checking before the lock means such input touches no file.
    if (value.find_first_of("\r\n") != std::string_view::npos) {
      return std::unexpected(CorvexaError::invalid_input(fmt::format("`{}` must be a single line", key)));
    }
  }
  std::lock_guard guard(identity_front_matter_lock());
  std::error_code code;
  // Resolves links in the workspace path itself. This fails when the workspace does not exist,
  // which is reported like a missing file.
  const fs::path root = fs::canonical(workspace, code);
  if (code) return std::unexpected(CorvexaError::conflict(std::string(kNoFile)));
  const fs::path relative = fs::path(kIdentityDir) / kIdentityFile;
  // This early look gives a missing file its own message; read_identity checks the type again,
  // since the path can change before it is opened.
  const auto status = fs::symlink_status(root / relative, code);
  if (code || !fs::exists(status)) return std::unexpected(CorvexaError::conflict(std::string(kNoFile)));
  if (!fs::is_regular_file(status)) return std::unexpected(CorvexaError::conflict(std::string(kNotRegular)));

  auto text = read_identity(root, relative);
  if (!text) return std::unexpected(std::move(text.error()));
  auto updated = with_personality_front_matter(*text, personality);
  if (!updated) return std::unexpected(std::move(updated.error()));
  if (*updated == *text) return {};
  // Only growth past the limit is refused, because the read accepts larger files. Going from 32760
  // to 32780 bytes fails, while a file of 40000 bytes may still shrink to 39990.
  if (updated->size() > kMaxIdentityFileBytes && updated->size() > text->size()) {
    return std::unexpected(CorvexaError::invalid_input(fmt::format(
        "the personality values would grow .identity/IDENTITY.md past {} bytes, the most an identity file is read "
        "or written at",
        kMaxIdentityFileBytes)));
  }
  // The write goes through this descriptor, so `dir` has to stay open until atomic_write returns.
  auto dir = core::open_beneath(root, kIdentityDir, O_RDONLY | O_DIRECTORY);
  if (!dir) return std::unexpected(CorvexaError::io(dir.error().code()));
  if (auto written = core::atomic_write(runtime::tools::workspace::path_in_open_dir(*dir, kIdentityFile), *updated); !written) {
    return std::unexpected(CorvexaError::io(written.error().code()));
  }
  std::string keys;
  // Logs the names of the fields, not their values.
  for (const auto& [key, value] : personality.front_matter_fields()) {
    if (!keys.empty()) keys += ",";
    keys += key;
  }
  core::log::event(core::log::Level::Info, "Updated IDENTITY.md personality front matter",
                   {{"path", (root / relative).string()}, {"keys", keys}});
  return {};
}

namespace {

// The value of `line` (its ending removed) when it is the key `key` at
// column 0, optional blanks and a colon; the value is trimmed of blanks.
std::optional<std::string_view> key_value(std::string_view line, std::string_view key) {
  // Both "name : x" and "name:x" give "x", while "name:" gives an empty value, which is distinct
  // from nullopt for a line with another key. "names: x" fails at the colon test.
  if (!line.starts_with(key)) return std::nullopt;
  std::string_view rest = line.substr(key.size());
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  if (!rest.starts_with(':')) return std::nullopt;
  rest.remove_prefix(1);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
  return rest;
}

std::string_view unquoted(std::string_view value) {
  // The size test keeps a lone quote from serving as both ends. One matching pair is removed and
  // escapes are not interpreted; a value with differing quotes stays whole.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

std::string_view without_eol(std::string_view line) {
  // A '\r' is removed only as part of "\r\n"; alone at the end it counts as content.
  if (line.ends_with('\n')) {
    line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  return line;
}

}  // namespace

std::optional<std::string> with_renamed_front_matter(std::string_view text, std::string_view old_name,
                                                     std::string_view new_name) {
  const std::size_t bom = text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  const auto lines = split_lines(text.substr(bom));
  if (lines.empty() || trim_end(lines.front()) != kFence) return std::nullopt;
  std::size_t closing = 1;
  while (closing < lines.size() && trim_end(lines[closing]) != kFence) ++closing;
  if (closing == lines.size()) return std::nullopt;  // the block never closes
  // Tracks where line i starts in `text`, so it counts the byte-order mark and full lines with
  // their endings. In "---\nvibe: a\nname: Ann\n---\n" it starts at 4 and is 12 at the name line.
  std::size_t offset = bom + lines.front().size();
  for (std::size_t i = 1; i < closing; ++i) {
    const std::string_view line = without_eol(lines[i]);
    if (const auto value = key_value(line, "name")) {
      // The first name line decides; when it holds another name the search ends and later lines
      // are not tried.
      if (unquoted(*value) != old_name) return std::nullopt;
      std::string out(text.substr(0, offset));
      out += new_name.empty() ? std::string("name:") : fmt::format("name: {}", new_name);
      // line.size() leaves out the ending, so the tail starts with the original one: in the
      // example above, at 12 + 9 = 21, the newline after "Ann".
      out += text.substr(offset + line.size());
      return out;
    }
    offset += lines[i].size();
  }
  return std::nullopt;
}

bool reconcile_identity_name(const fs::path& workspace, std::string_view old_name, std::string_view new_name) {
  // Settled before the lock is taken, so a rename that changes nothing does not wait for other
  // writers.
  if (old_name == new_name || new_name.find_first_of("\r\n") != std::string_view::npos) return false;
  std::lock_guard guard(identity_front_matter_lock());
  std::error_code code;
  const fs::path root = fs::canonical(workspace, code);
  if (code) return false;
  const fs::path relative = fs::path(kIdentityDir) / kIdentityFile;
  // symlink_status leaves only the last component unfollowed, so a linked ".identity" would pass
  // the file check below unnoticed; the directory therefore needs its own check.
  if (!fs::is_directory(fs::symlink_status(root / kIdentityDir, code)) || code) return false;
  if (!fs::is_regular_file(fs::symlink_status(root / relative, code)) || code) return false;
  auto text = read_identity(root, relative);
  if (!text) return false;
  auto updated = with_renamed_front_matter(*text, old_name, new_name);
  // No matching name line is a normal outcome, such as a name set by hand, so it returns without a
  // log entry.
  if (!updated) return false;
  const fs::path path = root / relative;
  auto dir = core::open_beneath(root, kIdentityDir, O_RDONLY | O_DIRECTORY);
  // Collects the error of either step, opening the directory or writing, so that one warning
  // serves both.
  std::optional<std::string> failure;
  if (!dir) {
    failure = dir.error().display();
  } else if (auto written = core::atomic_write(runtime::tools::workspace::path_in_open_dir(*dir, kIdentityFile), *updated); !written) {
    failure = written.error().display();
  }
  if (failure) {
    core::log::event(core::log::Level::Warn,
                     "Failed to update IDENTITY.md name after rename; the agent keeps its previous name in the prompt",
                     {{"path", path.string()}, {"error", *failure}});
    return false;
  }
  core::log::event(core::log::Level::Info, "Updated IDENTITY.md name after rename",
                   {{"path", path.string()}, {"old_name", old_name}, {"new_name", new_name}});
  return true;
}

}  // namespace corvexa::kernel
