/*
 * Finds, reads and caches the context text of a workspace. A load first picks between the identity
 * folder and the workspace root, then opens that path step by step, and stores any text it gets in
 * a process-wide map keyed by path. That map also serves as the fallback when a later read fails.
 * A missing file and a failed read are kept apart throughout, because only the failure brings back
 * old text on a fresh load.
 */
#include "runtime/context/radur_context.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "core/text_cut.h"
#include "runtime/context/bounded_read.h"

namespace corvexa::runtime::context {
namespace {

using core::log::Level;
namespace fs = std::filesystem;

// What one step of read_capped gives: an open descriptor, "not found", or an
// error.
using Opened = std::expected<core::UniqueFd, ContextReadError>;

ContextReadError os_error(int code) { return {std::strerror(code)}; }

bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

// Opens `name` beneath `dir` (or the absolute `name` when dir is -1) without
// following a link at the name itself. ENOENT answers an invalid descriptor.
Opened open_at(int dir, const std::string& name, bool want_directory) {
  int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW;
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the regular-file check in
  // read_capped then turns it away.
  flags |= want_directory ? O_DIRECTORY : O_NONBLOCK;
  const int fd = dir < 0 ? ::open(name.c_str(), flags) : ::openat(dir, name.c_str(), flags);
  if (fd >= 0) return core::UniqueFd(fd);
  if (errno == ENOENT) return core::UniqueFd();
  return std::unexpected(os_error(errno));
}

}  // namespace

// Has three outcomes: text, an empty optional when a folder or the file is absent or the text is
// blank, and an error for the rest.
std::expected<std::optional<std::string>, ContextReadError> read_capped(const fs::path& path) {
  const fs::path parent = path.parent_path();
  if (parent.empty()) return std::unexpected(ContextReadError{"context path has no parent"});
  fs::path workspace = parent;
  const bool through_identity = parent.filename() == kIdentityDirName;
  if (through_identity) {
    workspace = parent.parent_path();
    if (workspace.empty()) return std::unexpected(ContextReadError{"identity path has no workspace"});
  }
  // c_str() would end at the NUL, and a different path would be opened.
  if (has_nul(workspace.string())) return std::unexpected(ContextReadError{"context path contains NUL"});

  // Workspace, identity folder and file are opened one by one, each relative to the descriptor
  // before it. O_NOFOLLOW covers only the last part of a path, so one single open would follow a
  // link at the identity folder.
  auto dir = open_at(-1, workspace.string(), true);
  if (!dir) return std::unexpected(dir.error());
  if (!dir->valid()) return std::optional<std::string>();
  if (through_identity) {
    dir = open_at(dir->get(), std::string(kIdentityDirName), true);
    if (!dir) return std::unexpected(dir.error());
    if (!dir->valid()) return std::optional<std::string>();
  }
  const std::string name = path.filename().string();
  if (name.empty()) return std::unexpected(ContextReadError{"context path has no filename"});
  if (has_nul(name)) return std::unexpected(ContextReadError{"context path contains NUL"});
  auto file = open_at(dir->get(), name, false);
  dir->reset();
  if (!file) return std::unexpected(file.error());
  if (!file->valid()) return std::optional<std::string>();

  struct stat st {};
  // Asks the open descriptor, not the path, so the type and size belong to the file that is read.
  if (::fstat(file->get(), &st) != 0) return std::unexpected(os_error(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(ContextReadError{"context.md is not a regular file"});
  const auto size = static_cast<std::size_t>(st.st_size);
  auto bytes = read_at_most(file->get(), kContextFileReadBytes, size + 1);
  if (!bytes) return std::unexpected(ContextReadError{bytes.error().message()});

  const std::size_t valid = valid_utf8_prefix(*bytes);
  // Text is kept up to the first malformed byte. An empty file is no error: it passes on to the
  // blank check and counts as absent.
  if (valid == 0 && !bytes->empty()) {
    return std::unexpected(ContextReadError{"context.md contains no valid UTF-8 prefix"});
  }
  bytes->resize(valid);
  if (core::is_blank(*bytes)) return std::optional<std::string>();
  if (size <= kContextFileCapBytes) return std::optional<std::string>(std::move(*bytes));
  return std::optional<std::string>(std::string(core::prefix_bytes(*bytes, kContextFileCapBytes)));
}

// The lock lasts as long as the returned object. The mutex is not recursive, so calling get_cached
// or store_cached while holding one would deadlock.
LockedContextCache lock_cache() {
  static std::mutex mutex;
  static ContextCache cache;
  return {std::unique_lock(mutex), cache};
}

std::optional<std::string> get_cached(const fs::path& path) {
  auto cache = lock_cache();
  const auto found = cache.entries.find(path);
  if (found == cache.entries.end()) return std::nullopt;
  return found->second;
}

void store_cached(const fs::path& path, std::string text) {
  auto cache = lock_cache();
  cache.entries.insert_or_assign(path, std::move(text));
}

fs::path resolve_context_path(const fs::path& workspace) {
  const fs::path identity_dir = workspace / kIdentityDirName;
  const fs::path identity_path = identity_dir / kContextFileName;
  const fs::path legacy_path = workspace / kContextFileName;
  std::error_code dir_error, file_error;
  // Links are not followed here, which matches the open flags in read_capped: a link counts
  // neither as a directory nor as a regular file.
  const fs::file_status dir_status = fs::symlink_status(identity_dir, dir_error);
  const fs::file_status file_status = fs::symlink_status(identity_path, file_error);
  if (dir_error || !fs::exists(dir_status)) return legacy_path;
  const bool is_dir = fs::is_directory(dir_status);
  const bool file_readable = !file_error && fs::exists(file_status);
  if (is_dir && !file_readable) return legacy_path;
  if (is_dir && fs::is_regular_file(file_status)) return identity_path;
  // Reached when the identity entry is not a real directory, or its context file is not a regular
  // one. With cached text the identity path is still chosen, so that the failing read can fall
  // back to it; without any, the workspace file is used.
  return get_cached(identity_path) ? identity_path : legacy_path;
}

std::optional<std::string> load_context_md(const fs::path& workspace, bool prefer_cache) {
  const fs::path path = resolve_context_path(workspace);
  if (prefer_cache) {
    if (auto cached = get_cached(path)) return cached;
  }
  auto read = read_capped(path);
  if (read && *read) {
    store_cached(path, **read);
    return std::move(*read);
  }
  // Nothing was there to read. A fresh load reports that even if older text is cached, so deleting
  // the file takes effect; with prefer_cache a second lookup catches text stored by another thread
  // since the first.
  if (read) return prefer_cache ? get_cached(path) : std::nullopt;
  // A failed read, such as a denied permission, keeps the last good text in use.
  if (auto cached = get_cached(path)) {
    core::log::event(Level::Warn, "Failed to re-read context.md; falling back to cached content",
                     {{"path", path}, {"error", read.error()}});
    return cached;
  }
  core::log::event(Level::Debug, "context.md unreadable and no cache", {{"path", path}, {"error", read.error()}});
  return std::nullopt;
}

}  // namespace corvexa::runtime::context
