#pragma once

// Carries out the operations of a parsed patch on an agent's workspace, best
// effort: operations run in patch order, a failing one records one error and
// is skipped, and nothing is rolled back. Within one update every hunk is
// applied in memory first, so a file is written only when all of them
// matched. Every target is confined to the workspace and the writable roots
// (resolution, then an open by descriptor beneath the root), and the agent's
// own manifest and read-only named workspaces are never written. Any thread
// may call these; writers of the same files are not locked against.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/patch/patch_parser.h"

namespace corvexa::runtime::patch {

// Bytes of a file an update reads at most; a larger source fails that
// operation.
inline constexpr std::size_t kMaxPatchedFileBytes = 16 * 1024 * 1024;

// What one run did. Counts of files created, written by an update (moves
// included), removed, and written to a path other than their source; one
// error text per failed operation, in operation order.
struct PatchResult {
  std::vector<std::string> errors;
  std::uint32_t added = 0;
  std::uint32_t updated = 0;
  std::uint32_t deleted = 0;
  std::uint32_t moved = 0;

  // "N added, N updated, N deleted, N moved, N errors", each part only when
  // its number is not zero; "No changes applied" with no part at all.
  std::string summary() const;
};

// Applies `ops` in order. Relative paths are taken against `workspace_root`;
// a target must resolve under it or under one of `writable_roots`, and must
// not lie under one of `readonly_roots`. Never fails as a whole.
PatchResult apply_patch_ext(const std::vector<PatchOp>& ops, const std::filesystem::path& workspace_root,
                            std::span<const std::filesystem::path> writable_roots,
                            std::span<const std::filesystem::path> readonly_roots);

// The text after applying `hunks` to `text` (line feeds only, the final line
// feed kept as it was), or "Hunk N failed: ..." for the first hunk whose
// window is not found. Each hunk costs time linear in the text and window.
std::expected<std::string, std::string> apply_hunks(std::string_view text, const std::vector<Hunk>& hunks);

}  // namespace corvexa::runtime::patch
