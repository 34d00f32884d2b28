/*
 * Carries out the built-in tools that read, write, patch and list workspace files, and one that
 * tells the time. The functions that take a tool context do the preparation: they expand aliases
 * where the tool has them, refuse paths by their text, take a snapshot before changes and offer
 * single-file reads and writes to an attached editor. The local work then runs against plain lists
 * of roots. Reading may reach all the named workspaces and the channel download folder, while
 * changes are given only the read-write ones. Alias expansion has to come before the textual
 * checks, which judge absolute paths.
 */
#include "runtime/tools/workspace/workspace_tools.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <exception>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <limits>
#include <memory>
#include <system_error>
#include <vector>

#include "core/fs.h"
#include "core/log.h"
#include "core/text_cut.h"
#include "core/time.h"
#include "core/utf8.h"
#include "runtime/context/bounded_read.h"
#include "runtime/patch/patch_apply.h"
#include "runtime/patch/patch_parser.h"
#include "runtime/tools/json_args.h"
#include "runtime/tools/tool_error.h"
#include "runtime/tools/workspace/file_read_tracker.h"
#include "runtime/tools/workspace/io_retry.h"
#include "runtime/tools/workspace/read_receipts.h"
#include "runtime/turn/loop_services.h"

namespace corvexa::runtime::tools::workspace {
namespace {

namespace fs = std::filesystem;

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// A JSON null counts as not given, so a call that spells out "line": null is still a read of the
// whole file.
bool present_and_not_null(const Json& input, std::string_view key) {
  if (!input.is_object()) return false;
  const auto it = input.find(key);
  return it != input.end() && !it->is_null();
}

// The model's "max_bytes" when it is a non-negative integer (capped), else
// the default.
std::size_t read_limit(const Json& input) {
  if (!input.is_object()) return kFileReadDefaultLimit;
  const auto it = input.find("max_bytes");
  if (it == input.end()) return kFileReadDefaultLimit;
  // A non-negative integer may be held as signed or unsigned, so both forms are tried. The cap is
  // applied in 64 bits before the value is narrowed to size_t. Negative numbers, fractions and
  // strings fall through to the default, while 0 is kept and admits only empty files.
  if (it->is_number_unsigned()) return std::min<std::uint64_t>(it->get<std::uint64_t>(), kFileReadMaxLimit);
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return std::min<std::uint64_t>(static_cast<std::uint64_t>(it->get<std::int64_t>()), kFileReadMaxLimit);
  }
  return kFileReadDefaultLimit;
}

// The input with its "@alias" path argument expanded, or the refusal.
std::expected<Json, std::string> expanded_input(std::string_view tool, const Json& input,
                                                const builtin::BuiltinToolContext& context) {
  auto expanded = expand_alias_in_tool_input(tool, input, context.named_workspaces);
  if (!expanded) return std::unexpected(std::move(expanded.error()));
  // The outer layer has been checked for a refusal; the inner one is empty when there was nothing
  // to rewrite, and then the input is copied unchanged.
  if (*expanded) return std::move(**expanded);
  return input;
}

// The refusal of an absolute target under a read-only named workspace.
std::optional<std::string> readonly_refusal(const std::string& path, std::span<const fs::path> readonly_roots) {
  // A relative path is not judged here. It is resolved later against the roots the write is
  // allowed, and read-only workspaces are not among those.
  if (path.empty() || !path.starts_with('/')) return std::nullopt;
  for (const fs::path& root : readonly_roots) {
    if (core::is_within(root, path)) return fmt::format("Write denied: '{}' is in a read-only named workspace", path);
  }
  return std::nullopt;
}

// Why bytes are not UTF-8, naming the offset of the first bad byte.
std::string utf8_error_text(std::string_view bytes) {
  // Must be called only with bytes that failed validation: for valid text the prefix would cover
  // everything and bytes[valid] would lie past the end.
  const std::size_t valid = context::valid_utf8_prefix(bytes);
  const std::size_t rest = bytes.size() - valid;
  // For the bytes 61 62 E2 82 the valid prefix is 2, two bytes remain and E2 announces three. The
  // last one is a continuation byte, so the text was cut short at index 2. With 61 62 E2 78 the 78
  // continues nothing, and the sequence is reported as invalid instead.
  const std::size_t need = core::utf8_expected_length(static_cast<unsigned char>(bytes[valid]));
  // Cut short by the end of the file, rather than broken inside.
  const bool truncated = need > 1 && rest < need &&
                         std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(valid) + 1, bytes.end(),
                                     [](char c) { return core::is_utf8_continuation(c); });
  if (truncated) return fmt::format("incomplete utf-8 byte sequence from index {}", valid);
  return fmt::format("invalid utf-8 sequence from index {}", valid);
}

bool is_directory_entry(int dir_fd, const dirent& entry) {
  // Some file systems do not fill in the entry type, and only then is a stat needed. It does not
  // follow links, which matches the other route: a link to a folder is listed without a slash
  // either way. An entry whose stat fails counts as not a folder.
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat st{};
  return ::fstatat(dir_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// The names of the folder open on `fd`, folders marked with "/"; at most
// kFileListMaxEntries are read.
std::expected<std::vector<std::string>, std::string> folder_entries(const core::UniqueFd& fd,
                                                                    const std::string& shown) {
  auto opened = read_dir(fd.get());
  if (!opened) return std::unexpected(fmt::format("cannot list '{}': {}", shown, std::strerror(opened.error())));
  // A plain handle with no owner object, so each return below closes it first; a new early exit
  // has to do the same.
  DIR* dir = *opened;
  std::vector<std::string> names;
  while (true) {
    const auto next = next_entry(dir);
    if (!next) {
      ::closedir(dir);
      return std::unexpected(fmt::format("Failed to read entry in '{}': {}", shown, std::strerror(next.error())));
    }
    // A null entry is the normal end of the folder, distinct from the error handled above.
    if (*next == nullptr) break;
    const dirent* entry = *next;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Tested before adding, so a folder with exactly the maximum is listed and one more entry
    // refuses the whole call. Cutting the list short would make the totals shown to the model
    // wrong.
    if (names.size() == kFileListMaxEntries) {
      ::closedir(dir);
      return std::unexpected(fmt::format("'{}' holds more than {} entries", shown, kFileListMaxEntries));
    }
    names.push_back(std::string(name) + (is_directory_entry(::dirfd(dir), *entry) ? "/" : ""));
  }
  ::closedir(dir);
  // The system returns entries in no set order, and paging by offset needs the same order on each
  // call. The slash takes part in the sort, so "a.txt" comes before the folder "a/".
  std::sort(names.begin(), names.end());
  return names;
}

// The editor's file system when a kernel and a session are known and the
// session has an attached editor.
std::shared_ptr<handle::AcpFsClient> editor_fs(const builtin::BuiltinToolContext& context) {
  if (context.kernel == nullptr || !context.session_id) return nullptr;
  return context.kernel->acp_fs_client(*context.session_id);
}

// The read through an attached editor: its answer, or none when the editor
// cannot serve it and the local files are read instead.
std::optional<builtin::BuiltinToolOutcome> read_through_editor(handle::AcpFsClient& editor, const Json& input,
                                                      const std::optional<fs::path>& tracked, bool windowed,
                                                      const builtin::BuiltinToolContext& context) {
  const auto path = optional_string(input, "path");
  if (!path) return builtin::BuiltinToolOutcome(std::unexpected("Missing 'path' parameter"));
  auto text = editor.read_text_file(*path, optional_u32(input, "line"), optional_u32(input, "limit"));
  if (!text) {
    // Only Unavailable leads to the local files. Other errors are the editor's real answer and go
    // to the model, since reading the disk instead could contradict them.
    if (text.error().kind() == types::CorvexaError::Kind::Unavailable) {
      core::log::event(core::log::Level::Debug, "ACP file read unavailable; falling back to local filesystem");
      return std::nullopt;
    }
    return builtin::BuiltinToolOutcome(std::unexpected("ACP fs/read_text_file failed: " + text.error().display()));
  }
  // Leaves before both the receipt and the deduplication below, as each of those deals with the
  // content of a whole file.
  if (windowed) {
    core::log::event(core::log::Level::Debug, "skipping receipt for windowed file_read (a slice is not the file)",
                     {{"path", *path}});
    return std::move(*text);
  }
  // `tracked` is empty when the path did not resolve locally. The editor's text is still returned,
  // just without a receipt.
  if (tracked) record_read_receipt_best_effort(context, *tracked, *text, false);
  // Keyed by the text asked for: the editor, not this process, resolved it.
  return maybe_dedup_file_read(context.deduplicate_file_reads, context.session_id, fs::path(*path), std::move(*text));
}

// The write through an attached editor, as read_through_editor.
std::optional<builtin::BuiltinToolOutcome> write_through_editor(handle::AcpFsClient& editor, const Json& input) {
  const auto path = optional_string(input, "path");
  if (!path) return builtin::BuiltinToolOutcome(std::unexpected("Missing 'path' parameter"));
  const auto content = optional_string(input, "content");
  if (!content) return builtin::BuiltinToolOutcome(std::unexpected("Missing 'content' parameter"));
  auto written = editor.write_text_file(*path, *content);
  if (!written) {
    // As with reading, only an unavailable editor hands the write to the local route. After
    // another error nothing further is tried, so one call does not write by both routes.
    if (written.error().kind() == types::CorvexaError::Kind::Unavailable) {
      core::log::event(core::log::Level::Debug, "ACP file write unavailable; falling back to local filesystem");
      return std::nullopt;
    }
    return builtin::BuiltinToolOutcome(std::unexpected("ACP fs/write_text_file failed: " + written.error().display()));
  }
  return fmt::format("Wrote {} via editor", *path);
}

}  // namespace

// The download folder is added only here. The write tools build their roots from the writable
// workspaces, so files placed there can be read but it is no write target of its own.
std::vector<fs::path> read_roots(const builtin::BuiltinToolContext& context) {
  std::vector<fs::path> roots = named_ws_prefixes(context.named_workspaces);
  if (context.channel_file_download_dir) roots.push_back(*context.channel_file_download_dir);
  return roots;
}

void maybe_snapshot(const std::optional<fs::path>& workspace_root, std::string_view label,
                    CheckpointSnapshotter* checkpoints) {
  // Without a workspace root or a snapshotter there is nothing to do, and the change goes ahead
  // without a checkpoint.
  if (!workspace_root || checkpoints == nullptr) return;
  // A checkpoint is a convenience and must not block the change. A returned error and a thrown
  // exception both end as a warning, and the caller is not told.
  try {
    auto taken = checkpoints->snapshot(*workspace_root, label);
    if (!taken) {
      core::log::event(core::log::Level::Warn, "checkpoint snapshot failed (non-fatal)", {{"error", taken.error()}});
    }
  } catch (const std::exception& e) {
    core::log::event(core::log::Level::Warn, "blocking snapshot task failed (non-fatal)", {{"error", e.what()}});
  }
}

std::expected<FileReadOutcome, std::string> tool_file_read(const Json& input,
                                                           const std::optional<fs::path>& workspace_root,
                                                           std::span<const fs::path> extra_roots) {
  const auto path = optional_string(input, "path");
  if (!path) return std::unexpected(error_text(ToolError::missing_parameter("path")));
  auto resolved = resolve_file_path_ext(*path, workspace_root, extra_roots);
  if (!resolved) return std::unexpected(error_text(ToolError::invalid_parameter("path", resolved.error())));
  const std::size_t limit = read_limit(input);
  const std::string shown = resolved->string();
  // Non-blocking, so a FIFO planted in the workspace cannot hang the open.
  auto fd = open_confined(*resolved, workspace_root, extra_roots, O_RDONLY | O_NONBLOCK);
  if (!fd) {
    return std::unexpected(
        error_text(ToolError::upstream_msg(fmt::format("Failed to open file '{}': {}", shown, fd.error()))));
  }
  struct stat info {};
  // Asks the open descriptor rather than the path, so that size and type belong to the very file
  // read below even if the name is replaced meanwhile.
  if (::fstat(fd->get(), &info) != 0) {
    return std::unexpected(error_text(
        ToolError::upstream_msg(fmt::format("Failed to read metadata for '{}': {}", shown, errno_text(errno)))));
  }
  const auto length = static_cast<std::uint64_t>(info.st_size);
  // Refuses an oversized file from its metadata, before any content is read into memory.
  if (length > limit) {
    return std::unexpected(error_text(ToolError::invalid_parameter(
        "max_bytes",
        fmt::format("File '{}' is {} bytes, exceeding the read limit of {} bytes", shown, length, limit))));
  }
  if (!S_ISREG(info.st_mode)) {
    // Devices and FIFOs have no length to bound the read by.
    const std::string why = S_ISDIR(info.st_mode) ? errno_text(EISDIR) : std::string("not a regular file");
    return std::unexpected(
        error_text(ToolError::upstream_msg(fmt::format("Failed to read file '{}': {}", shown, why))));
  }
  // Reads one byte more than allowed so that growth shows. With a limit of 100 the bound is 101,
  // and 101 bytes coming back prove that the file grew after the size check. At the largest size_t
  // the addition would wrap to 0, so the limit is used as it is.
  const std::size_t bound = limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1;
  auto bytes = context::read_at_most(fd->get(), bound, static_cast<std::size_t>(length));
  if (!bytes) {
    return std::unexpected(error_text(
        ToolError::upstream_msg(fmt::format("Failed to read file '{}': {}", shown, bytes.error().message()))));
  }
  if (bytes->size() > limit) {
    return std::unexpected(error_text(ToolError::invalid_parameter(
        "max_bytes", fmt::format("File '{}' grew past the read limit of {} bytes while being read", shown, limit))));
  }
  // Refused rather than repaired: replaced bytes would give the model a text that differs from the
  // file, and writing it back would change the content.
  if (!core::utf8_valid(*bytes)) {
    return std::unexpected(error_text(ToolError::invalid_parameter(
        "path", fmt::format("File '{}' contains non-UTF-8 content: {}", shown, utf8_error_text(*bytes)))));
  }
  // Hands back the resolved path with the text, because the caller uses it as the key for receipts
  // and deduplication.
  return FileReadOutcome{std::move(*resolved), std::move(*bytes)};
}

builtin::BuiltinToolOutcome file_read_tool(const Json& given, const builtin::BuiltinToolContext& context) {
  auto input = expanded_input("file_read", given, context);
  if (!input) return std::unexpected(std::move(input.error()));
  const auto root = context.workspace_root();
  const std::vector<fs::path> roots = read_roots(context);
  // Works on the expanded input, so an alias has already become the absolute root of its workspace
  // and is tested against the same list.
  if (auto refused = check_absolute_path_inside_workspace(optional_string(*input, "path"), root, roots)) {
    return std::unexpected(std::move(*refused));
  }
  const bool windowed = present_and_not_null(*input, "line") || present_and_not_null(*input, "limit");
  if (auto editor = editor_fs(context)) {
    std::optional<fs::path> tracked;
    if (const auto path = optional_string(*input, "path")) {
      // Resolved only to know which file the receipt is for. A failure is deliberately not
      // reported, as the editor may still be able to serve the path.
      if (auto resolved = resolve_file_path_ext(*path, root, roots)) tracked = std::move(*resolved);
    }
    // An empty answer means the editor could not serve the read, and control goes on to the local
    // files.
    if (auto answered = read_through_editor(*editor, *input, tracked, windowed, context)) return std::move(*answered);
  }
  auto read = tool_file_read(*input, root, roots);
  if (!read) return std::unexpected(std::move(read.error()));
  if (windowed) {
    core::log::event(core::log::Level::Debug, "skipping receipt for windowed file_read (a slice is not the file)",
                     {{"path", read->path.string()}});
  } else {
    record_read_receipt_best_effort(context, read->path, read->text, false);
  }
  // Has to follow the receipt above, because the text is moved out here. The key is the resolved
  // path, so different spellings of one file share it.
  return maybe_dedup_file_read(context.deduplicate_file_reads, context.session_id, read->path, std::move(read->text));
}

builtin::BuiltinToolOutcome tool_file_write(const Json& input, const std::optional<fs::path>& workspace_root,
                                   std::span<const fs::path> extra_roots) {
  const auto path = optional_string(input, "path");
  if (!path) return std::unexpected(error_text(ToolError::missing_parameter("path")));
  auto resolved = resolve_file_path_ext(*path, workspace_root, extra_roots);
  if (!resolved) return std::unexpected(error_text(ToolError::invalid_parameter("path", resolved.error())));
  if (workspace_root) {
    // Tests the resolved path, so that reaching the manifest by a link or a longer spelling is
    // refused too. It comes before the parent folders are created.
    if (auto denied = deny_own_manifest_write(*resolved, *workspace_root)) {
      return std::unexpected(error_text(ToolError::invalid_parameter("path", *denied)));
    }
  }
  // Checked before the disk is touched: a call without content leaves no new folders behind.
  const auto content = optional_string(input, "content");
  if (!content) return std::unexpected(error_text(ToolError::missing_parameter("content")));
  const std::string shown = resolved->string();
  // The folder is held open, so the write lands in it whatever is renamed
  // or linked meanwhile.
  auto dir = open_confined_parent(*resolved, workspace_root, extra_roots);
  if (!dir) {
    return std::unexpected(error_text(
        ToolError::upstream_msg(fmt::format("Failed to create directories for '{}': {}", shown, dir.error()))));
  }
  // The path goes through the held descriptor, so `dir` must stay open until this call returns.
  // Only the last name is added, because the folders before it were walked when the parent was
  // opened.
  if (auto written = core::atomic_write(path_in_open_dir(*dir, resolved->filename()), *content); !written) {
    return std::unexpected(error_text(ToolError::upstream_msg(
        fmt::format("Failed to write file '{}': {}", shown, written.error().code().message()))));
  }
  return fmt::format("Successfully wrote {} bytes to {}", content->size(), shown);
}

builtin::BuiltinToolOutcome file_write_tool(const Json& given, const builtin::BuiltinToolContext& context) {
  auto input = expanded_input("file_write", given, context);
  if (!input) return std::unexpected(std::move(input.error()));
  const auto path = optional_string(*input, "path");
  if (path) {
    // Tested ahead of the general boundary check, which would also refuse these paths, as
    // read-only roots are missing from its list, but with a message that does not give the mode as
    // the reason.
    const std::vector<fs::path> readonly = readonly_workspace_prefixes(context.named_workspaces);
    if (auto denied = readonly_refusal(*path, readonly)) return std::unexpected(std::move(*denied));
  }
  const auto root = context.workspace_root();
  const std::vector<fs::path> writable = named_ws_prefixes_writable(context.named_workspaces);
  if (auto refused = check_absolute_path_inside_workspace(path, root, writable)) {
    return std::unexpected(std::move(*refused));
  }
  // Placed after the refusals, so a rejected call costs no snapshot, and before the editor branch,
  // so the state is recorded whichever route does the writing.
  maybe_snapshot(root, kSnapshotBeforeFileWrite, context.checkpoints);
  if (auto editor = editor_fs(context)) {
    if (auto answered = write_through_editor(*editor, *input)) return std::move(*answered);
  }
  // Reached when no editor is attached or the attached one is unavailable. Only the writable roots
  // are passed on, which keeps a relative path that leads into a read-only workspace from
  // resolving.
  return tool_file_write(*input, root, writable);
}

builtin::BuiltinToolOutcome tool_apply_patch(const Json& input, const std::optional<fs::path>& workspace_root,
                                    std::span<const fs::path> writable_roots,
                                    std::span<const fs::path> readonly_roots) {
  const auto patch = optional_string(input, "patch");
  if (!patch) return std::unexpected(error_text(ToolError::missing_parameter("patch")));
  // The optional root is dereferenced below, so a context without a workspace has to stop here.
  if (!workspace_root) return std::unexpected(error_text(ToolError::unavailable("workspace directory")));
  auto ops = patch::parse_patch(*patch);
  if (!ops) return std::unexpected(error_text(ToolError::invalid_parameter("patch", ops.error())));
  const patch::PatchResult result = patch::apply_patch_ext(*ops, *workspace_root, writable_roots, readonly_roots);
  // Any failed operation turns the whole reply into an error, but the summary goes with it so the
  // model can tell what was applied before deciding what to send next.
  if (!result.errors.empty()) {
    return std::unexpected(error_text(ToolError::upstream_msg(
        fmt::format("Patch partially applied: {}. Errors: {}", result.summary(), fmt::join(result.errors, "; ")))));
  }
  return result.summary();
}

builtin::BuiltinToolOutcome apply_patch_tool(const Json& input, const builtin::BuiltinToolContext& context) {
  const std::vector<fs::path> readonly = readonly_workspace_prefixes(context.named_workspaces);
  // All targets are looked at before anything is applied, so one read-only target refuses the
  // whole patch instead of leaving it half done. The price is parsing the patch twice, which is
  // avoided when there are no read-only workspaces.
  if (const auto patch = optional_string(input, "patch"); patch && !readonly.empty()) {
    // An unparsable patch skips this check; the handler reports it.
    if (auto ops = patch::parse_patch(*patch)) {
      for (const std::string& path : patch::patch_target_paths(*ops)) {
        if (auto denied = readonly_refusal(path, readonly)) return std::unexpected(std::move(*denied));
      }
    }
  }
  const auto root = context.workspace_root();
  // Taken before the patch is handed on, since its operations may change several files and some
  // may succeed before another fails.
  maybe_snapshot(root, kSnapshotBeforeApplyPatch, context.checkpoints);
  // The read-only roots are passed along as well, so the code that applies the patch has them for
  // targets the textual check could not judge, such as relative ones.
  return tool_apply_patch(input, root, named_ws_prefixes_writable(context.named_workspaces), readonly);
}

builtin::BuiltinToolOutcome file_list_tool(const Json& given, const builtin::BuiltinToolContext& context) {
  auto input = expanded_input("file_list", given, context);
  if (!input) return std::unexpected(std::move(input.error()));
  auto path = builtin::required_string(*input, "path");
  if (!path) return std::unexpected(path.error());
  auto limit = builtin::optional_count(*input, "limit", kFileListDefaultLimit);
  if (!limit) return std::unexpected(limit.error());
  auto offset = builtin::optional_count(*input, "offset", 0);
  if (!offset) return std::unexpected(offset.error());
  const auto root = context.workspace_root();
  const std::vector<fs::path> roots = read_roots(context);
  // An empty path stands for the workspace root itself.
  auto resolved = resolve_file_path_ext(path->empty() ? "." : *path, root, roots);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  // O_DIRECTORY makes the open fail on anything but a folder, so a regular file is reported here
  // and not while reading entries.
  auto fd = open_confined(*resolved, root, roots, O_RDONLY | O_DIRECTORY);
  if (!fd) return std::unexpected(fmt::format("cannot list '{}': {}", *path, fd.error()));
  auto names = folder_entries(*fd, *path);
  if (!names) return std::unexpected(names.error());
  // Clamping first keeps the subtraction below from wrapping, and an offset past the end gives an
  // empty page. With 10 entries, offset 8 and limit 5, first is 8 and count is 2; with limit 1,
  // count is 1 and the note below offers offset 9.
  const std::size_t first = std::min(*offset, names->size());
  const std::size_t count = std::min(*limit, names->size() - first);
  std::string out;
  for (std::size_t i = first; i < first + count; ++i) {
    if (i > first) out.push_back('\n');
    out += (*names)[i];
  }
  // Added only while entries remain, so a reply without this line tells the model that the listing
  // is complete from its offset on.
  if (first + count < names->size()) {
    out += fmt::format("\n--- showing {} of {} entries (offset: {}); pass \"offset\": {} to list more ---", count,
                       names->size(), first, first + count);
  }
  return out;
}

builtin::BuiltinToolOutcome system_time_tool(const Json&, const builtin::BuiltinToolContext&) {
  // The clock is read once, so that the text form and the epoch seconds describe the same instant.
  const auto now = core::now_utc();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  Json out;
  out["iso8601"] = core::format_rfc3339(now);
  out["unix_epoch"] = secs;
  out["timezone"] = "UTC";
  return dump_json(out, 2);
}

}  // namespace corvexa::runtime::tools::workspace
