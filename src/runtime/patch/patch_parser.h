#pragma once

// The text format of the "apply_patch" tool and its parser. A patch is a
// line-oriented envelope ("*** Begin Patch" ... "*** End Patch") holding
// operations that add, update (optionally moving) or delete files; an update
// carries hunks located by their content, never by line numbers. The parser
// touches no file and answers either the whole operation list or one error
// text. Pure; any thread may call it.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvexa::runtime::patch {

// Limits on a patch the model sends: bytes of the text, operations, and
// hunks over all updates. Each exceeded limit is a parse error.
inline constexpr std::size_t kMaxPatchBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxPatchOperations = 1000;
inline constexpr std::size_t kMaxPatchHunks = 1000;

// One block of an update. The window searched for is context_before, removed,
// context_after; its replacement context_before, added, context_after. All
// removed lines form one block and all added lines another; every context
// line after the first change line belongs to context_after.
struct Hunk {
  std::vector<std::string> context_before;
  std::vector<std::string> removed;
  std::vector<std::string> added;
  std::vector<std::string> context_after;

  friend bool operator==(const Hunk&, const Hunk&) = default;
};

// Creates a new file holding exactly `content` (lines joined by one line
// feed, none after the last).
struct AddFile {
  std::string path;
  std::string content;

  friend bool operator==(const AddFile&, const AddFile&) = default;
};

// Edits an existing file; with `move_to` the result is written there and the
// source removed. `hunks` is never empty.
struct UpdateFile {
  std::string path;
  std::optional<std::string> move_to;
  std::vector<Hunk> hunks;

  friend bool operator==(const UpdateFile&, const UpdateFile&) = default;
};

struct DeleteFile {
  std::string path;

  friend bool operator==(const DeleteFile&, const DeleteFile&) = default;
};

// Paths are the trimmed texts as written (relative or absolute); they are
// resolved only when the operation is applied.
using PatchOp = std::variant<AddFile, UpdateFile, DeleteFile>;

// The operations of `text` in patch order (never empty), or the first
// error's text. Work is linear in the text's length.
std::expected<std::vector<PatchOp>, std::string> parse_patch(std::string_view text);

// `text` split at each line feed, a carriage return directly before it
// dropped with it; a final line feed leaves no empty last line. The views
// point into `text`.
std::vector<std::string_view> split_patch_lines(std::string_view text);

// Every path an operation names, in patch order: the path, and for an update
// with a move the destination after it.
std::vector<std::string> patch_target_paths(const std::vector<PatchOp>& ops);

}  // namespace corvexa::runtime::patch
