#pragma once

// The file tools: read, write, list and patch files of the agent's workspace
// and its named workspaces. A path the model writes is expanded ("@alias"),
// pre-checked, resolved and confined (workspace_paths.h), then opened by
// descriptor beneath its root; reads are capped and de-duplicated per
// session, whole reads leave a receipt, writes replace a file atomically
// after a snapshot of the workspace, and read-only named workspaces and the
// agent's own manifest are never written. Any thread may call them.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/tools/builtin/builtin_tool_context.h"

namespace corvexa::runtime::tools::workspace {

// Bytes one "file_read" returns at most: the default, and the cap on the
// model's "max_bytes".
inline constexpr std::size_t kFileReadDefaultLimit = 10'485'760;
inline constexpr std::size_t kFileReadMaxLimit = 134'217'728;
inline constexpr std::size_t kFileListDefaultLimit = 1000;
// Entries of one folder read at most, however large the folder.
inline constexpr std::size_t kFileListMaxEntries = 100000;

inline constexpr std::string_view kSnapshotBeforeFileWrite = "pre file_write";
inline constexpr std::string_view kSnapshotBeforeApplyPatch = "pre apply_patch";

// Takes a snapshot of a working folder before a tool changes it (the
// checkpoint manager). May take seconds; must be safe from any thread.
class CheckpointSnapshotter {
 public:
  virtual ~CheckpointSnapshotter() = default;
  // The snapshot's commit text (or "skipped", "no-op", "unknown"), or the
  // error's display text.
  virtual std::expected<std::string, std::string> snapshot(const std::filesystem::path& dir,
                                                           std::string_view label) = 0;
};

// The roots the reading tools accept besides the workspace: the named
// workspaces, then the channel file download folder when there is one.
std::vector<std::filesystem::path> read_roots(const builtin::BuiltinToolContext& context);

// Snapshots `workspace_root` with `label` and waits for it; does nothing
// without a root or a snapshotter. A failure is only logged: the tool goes on.
void maybe_snapshot(const std::optional<std::filesystem::path>& workspace_root, std::string_view label,
                    CheckpointSnapshotter* checkpoints);

// A whole file read by tool_file_read: its resolved path and its text.
struct FileReadOutcome {
  std::filesystem::path path;
  std::string text;
};

// Reads "path" (resolved with `extra_roots`) as UTF-8 text of at most the
// "max_bytes" limit. Errors are the texts the model is shown.
std::expected<FileReadOutcome, std::string> tool_file_read(const Json& input,
                                                           const std::optional<std::filesystem::path>& workspace_root,
                                                           std::span<const std::filesystem::path> extra_roots);

// Writes "content" to "path" (missing folders created), replacing an existing
// file in one rename and keeping its mode bits; answers "Successfully wrote N
// bytes to <resolved path>".
builtin::BuiltinToolOutcome tool_file_write(const Json& input, const std::optional<std::filesystem::path>& workspace_root,
                                   std::span<const std::filesystem::path> extra_roots);

// Parses and applies "patch"; answers the summary, or the partial-application
// text when an operation failed (those that succeeded stay applied).
builtin::BuiltinToolOutcome tool_apply_patch(const Json& input, const std::optional<std::filesystem::path>& workspace_root,
                                    std::span<const std::filesystem::path> writable_roots,
                                    std::span<const std::filesystem::path> readonly_roots);

// The handlers of the built-in table: the steps above preceded by alias
// expansion, the path pre-checks and the read-only refusal, and followed
// (reads) by the receipt and de-duplication, (writes) preceded by the
// snapshot.
builtin::BuiltinToolOutcome file_read_tool(const Json& input, const builtin::BuiltinToolContext& context);
builtin::BuiltinToolOutcome file_write_tool(const Json& input, const builtin::BuiltinToolContext& context);
builtin::BuiltinToolOutcome apply_patch_tool(const Json& input, const builtin::BuiltinToolContext& context);
// One entry per line in byte order, folders with a trailing "/"; when entries
// remain after the page, a trailer names the offset of the next page.
builtin::BuiltinToolOutcome file_list_tool(const Json& input, const builtin::BuiltinToolContext& context);
// The current time as RFC 3339 (UTC), Unix seconds and the zone.
builtin::BuiltinToolOutcome system_time_tool(const Json& input, const builtin::BuiltinToolContext& context);

}  // namespace corvexa::runtime::tools::workspace
