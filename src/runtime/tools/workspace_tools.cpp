/*
 * Carries out the model's file reads, writes and folder listings, and reports the time. Each file
 * handler first checks its JSON arguments, then reaches the disk through core::open_beneath with
 * the workspace as root, and works on the descriptor it gets back. Writing goes through
 * open_or_make_dir, which creates missing parent folders, and listing through folder_entries,
 * which collects and sorts the names before a page is cut. Failures come back as unexpected text
 * instead of exceptions thrown here, and the handlers keep no state between calls.
 */
#include "runtime/tools/workspace_tools.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fmt/format.h>
#include <vector>

#include "core/fs.h"
#include "core/time.h"

namespace corvexa::runtime {
namespace {

std::string fs_error_text(const core::FsError& error) { return error.display(); }

// Opens the folder `relative` beneath `root`, creating each missing folder
// on the way, one component at a time and by descriptor.
std::expected<core::UniqueFd, std::string> open_or_make_dir(const std::filesystem::path& root,
                                                            const std::filesystem::path& relative) {
  // An empty `relative` skips the loop, so this descriptor of the root itself is the result for a
  // file directly in the workspace.
  auto dir = core::open_beneath(root, "", O_RDONLY | O_DIRECTORY);
  if (!dir) return std::unexpected(fs_error_text(dir.error()));
  std::filesystem::path walked;
  for (const auto& part : relative) {
    if (part.empty() || part == ".") continue;
    walked /= part;
    // Each step is opened from the root with the whole path walked so far, so open_beneath judges
    // the full path, while `dir` still holds the parent that mkdirat needs.
    auto next = core::open_beneath(root, walked, O_RDONLY | O_DIRECTORY);
    if (!next && next.error().code() == std::errc::no_such_file_or_directory) {
      // EEXIST is accepted because another call may create the same folder between the failed open
      // and this one; the open that follows then decides whether the name is a usable folder.
      if (::mkdirat(dir->get(), part.c_str(), 0755) != 0 && errno != EEXIST) {
        return std::unexpected(fmt::format("cannot create folder '{}': {}", walked.string(), std::strerror(errno)));
      }
      next = core::open_beneath(root, walked, O_RDONLY | O_DIRECTORY);
    }
    if (!next) return std::unexpected(fs_error_text(next.error()));
    dir = std::move(next);
  }
  return std::move(*dir);
}

// Some file systems leave d_type as DT_UNKNOWN, and only then is a stat needed. It does not follow
// links, so a link to a folder counts as a non-folder, just as DT_LNK does; a failed stat also
// gives false.
bool is_directory_entry(int dir_fd, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat st{};
  return ::fstatat(dir_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// The names of the folder open on `fd`, folders marked with "/"; at most
// kFileListMaxEntries are read.
std::expected<std::vector<std::string>, std::string> folder_entries(const core::UniqueFd& fd,
                                                                    const std::string& shown) {
  // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
  // handed over and the caller's `fd` stays open.
  const int copy = ::dup(fd.get());
  if (copy < 0) return std::unexpected(fmt::format("cannot list '{}': {}", shown, std::strerror(errno)));
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return std::unexpected(fmt::format("cannot list '{}': {}", shown, std::strerror(errno)));
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // A folder over the limit is refused outright, not cut short: exactly 100000 entries are
    // listed, and meeting one more is an error.
    if (names.size() == kFileListMaxEntries) {
      ::closedir(dir);
      return std::unexpected(fmt::format("'{}' holds more than {} entries", shown, kFileListMaxEntries));
    }
    names.push_back(std::string(name) + (is_directory_entry(::dirfd(dir), *entry) ? "/" : ""));
  }
  ::closedir(dir);
  // readdir returns names in no defined order, and paging by offset needs a fixed one. The "/" is
  // part of the sort key, so "a.txt" comes before the folder "a/".
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

BuiltinToolOutcome file_read_tool(const Json& input, const BuiltinToolContext& context) {
  auto path = required_string(input, "path");
  if (!path) return std::unexpected(path.error());
  // Non-blocking, so a FIFO planted in the workspace cannot hang the open;
  // only a regular file is then read.
  auto fd = core::open_beneath(context.workspace, *path, O_RDONLY | O_NONBLOCK);
  if (!fd) return std::unexpected(fs_error_text(fd.error()));
  auto text = core::read_regular_file(*fd, *path, kFileReadMaxBytes, context.stop);
  if (!text) return std::unexpected(fs_error_text(text.error()));
  return std::move(*text);
}

BuiltinToolOutcome file_write_tool(const Json& input, const BuiltinToolContext& context) {
  auto path = required_string(input, "path");
  if (!path) return std::unexpected(path.error());
  auto content = required_string(input, "content");
  if (!content) return std::unexpected(content.error());
  // Normalising first means the checks see the final name: "a/../b.txt" becomes "b.txt", while
  // "notes/" has an empty file name and is refused.
  const std::filesystem::path relative = std::filesystem::path(*path).lexically_normal();
  const std::filesystem::path name = relative.filename();
  if (relative.is_absolute() || name.empty() || name == "." || name == "..") {
    return std::unexpected(fmt::format("cannot write '{}': not a file path inside the workspace", *path));
  }
  auto dir = open_or_make_dir(context.workspace, relative.parent_path());
  if (!dir) return std::unexpected(dir.error());
  // The folder is held open, so the write lands in it whatever is renamed
  // or linked meanwhile.
  const std::filesystem::path target = fmt::format("/proc/self/fd/{}/{}", dir->get(), name.string());
  if (auto written = core::atomic_write(target, *content); !written) {
    return std::unexpected(fmt::format("cannot write '{}': {}", *path, written.error().code().message()));
  }
  return fmt::format("Wrote {} bytes to {}", content->size(), *path);
}

BuiltinToolOutcome file_list_tool(const Json& input, const BuiltinToolContext& context) {
  auto path = required_string(input, "path");
  if (!path) return std::unexpected(path.error());
  auto limit = optional_count(input, "limit", kFileListDefaultLimit);
  if (!limit) return std::unexpected(limit.error());
  auto offset = optional_count(input, "offset", 0);
  if (!offset) return std::unexpected(offset.error());
  auto fd = core::open_beneath(context.workspace, *path, O_RDONLY | O_DIRECTORY);
  if (!fd) return std::unexpected(fs_error_text(fd.error()));
  auto names = folder_entries(*fd, *path);
  if (!names) return std::unexpected(names.error());
  // Clamping `first` to the size keeps the subtraction below from wrapping, so an offset past the
  // end gives an empty page. With 2500 entries, offset 2000 and limit 1000, `count` is 500 and no
  // trailer follows; at offset 1000 the trailer names 2000.
  const std::size_t first = std::min(*offset, names->size());
  const std::size_t count = std::min(*limit, names->size() - first);
  std::string out;
  for (std::size_t i = first; i < first + count; ++i) {
    if (i > first) out.push_back('\n');
    out += (*names)[i];
  }
  if (first + count < names->size()) {
    out += fmt::format("\n--- showing {} of {} entries (offset: {}); pass \"offset\": {} to list more ---", count,
                       names->size(), first, first + count);
  }
  return out;
}

BuiltinToolOutcome system_time_tool(const Json&, const BuiltinToolContext&) {
  const auto now = core::now_utc();
  // Both time fields derive from the same `now`, so they describe one instant.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  Json out;
  out["iso8601"] = core::format_rfc3339(now);
  out["unix_epoch"] = secs;
  out["timezone"] = "UTC";
  return dump_json(out, 2);
}

}  // namespace corvexa::runtime
