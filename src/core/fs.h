#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace corvexa::core {

// A failed file-system step: what was being done, the path it was done to, and
// why it failed (an operating-system error, or a refusal of our own). A plain
// value, safe to move between threads.
class FsError {
 public:
  // `action` is a short verb phrase such as "cannot write"; `reason`, when
  // not empty, replaces the error code's own message in the display text.
  FsError(std::string action, std::filesystem::path path, std::error_code code,
          std::string reason = {})
      : action_(std::move(action)), path_(std::move(path)), code_(code), reason_(std::move(reason)) {}

  const std::string& action() const { return action_; }
  const std::filesystem::path& path() const { return path_; }
  std::error_code code() const { return code_; }
  // "<action> '<path>': <reason>", such as
  // cannot write '/home/u/.radur-ostrel/config.toml': Permission denied
  std::string display() const;

 private:
  std::string action_;
  std::filesystem::path path_;
  std::error_code code_;
  std::string reason_;
};

// Owns one open file descriptor and closes it when it goes away. Move-only;
// used by one thread at a time.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and answers the close error, which for a written file can be
  // the first report of a failed write.
  std::error_code close();
  void reset();

 private:
  int fd_ = -1;
};

// How a file written by atomic_write may be read by others.
enum class FileMode {
  Normal,  // a new file 0644 less what the umask removes; a replaced file keeps its mode
  Secret,  // 0600 from the moment the file exists: keys, tokens, vaults
};

// The action of the error atomic_write answers when the new content is already
// in place (renamed over the target) but the folder could not be flushed, so
// the rename may not survive a crash.
inline constexpr std::string_view kReplacedButNotFlushed = "replaced, but cannot flush the folder of";

// Replaces the file at `path` with `bytes` so that a reader sees either the old
// content or the whole new one, also across a crash: the bytes go to a new
// temporary file (a short hidden name) beside the target, which is flushed to
// disk, renamed over the target, and the folder is then flushed too. A Secret
// file is created with mode 0600 and never has wider permissions at any
// moment; a Normal write over an existing regular file keeps that file's mode.
// The folder must exist. On failure before the rename the target is unchanged
// and the temporary file is removed; a failed folder flush after the rename
// answers an error whose action is kReplacedButNotFlushed.
std::expected<void, FsError> atomic_write(const std::filesystem::path& path, std::string_view bytes,
                                          FileMode mode = FileMode::Normal);

// Makes the next folder flush of atomic_write fail with `code`; for tests of
// the failure after the rename, which no file system offers on demand.
void fail_next_folder_flush_for_testing(std::error_code code);

// The whole content of the file at `path`, following symbolic links.
std::expected<std::string, FsError> read_file(const std::filesystem::path& path);

// How strictly ensure_private_dir judges a folder that already exists.
enum class PrivateDirCheck {
  NotWritableByOthers,  // refuse group or world write permission
  NoAccessByOthers,     // refuse any group or world permission at all
};

// Makes sure `path` is a folder only the current user controls: creates it
// with mode 0700 when absent (its missing parents are created as ordinary
// folders, mode 0755 less the umask), then refuses, with an error naming the
// path, when it is a symbolic link or not a folder, is owned by another user,
// has permissions that `check` forbids, or lies under a folder anyone may
// write to that lacks the sticky bit (anyone could move it away and put
// their own in its place; /tmp has the bit). An existing folder's
// permissions are never changed.
std::expected<void, FsError> ensure_private_dir(
    const std::filesystem::path& path, PrivateDirCheck check = PrivateDirCheck::NotWritableByOthers);

// True when `inner` is `outer` or lies below it, comparing whole components
// of the texts as given (nothing is resolved): "/ws2/x" is not within "/ws".
bool is_within(const std::filesystem::path& outer, const std::filesystem::path& inner);

// Resolves `relative`, a path that came from outside (a request, a manifest, a
// tool argument), under `root`. Refuses an empty or relative root, an absolute path, a
// path whose lexically normal form climbs out with "..", a path that leaves
// the root once symbolic links are followed, and a path through a symbolic
// link that points nowhere (it could later be made to point anywhere). The
// answer is the resolved path (symbolic links of existing parts followed),
// which need not exist; an empty path or "." answers the root itself.
//
// The answer is only a name: a link planted after the check is followed by
// whoever opens it. To open a file, use open_beneath.
std::expected<std::filesystem::path, FsError> confine_path(const std::filesystem::path& root,
                                                           const std::filesystem::path& relative);

// Opens `relative`, a path that came from outside, beneath the folder `root`
// by descriptor, so no rename or link made meanwhile can move the open
// elsewhere. `flags` are open(2) flags (O_CLOEXEC and O_NOFOLLOW are always
// added; `mode` applies with O_CREAT). Refuses, as confine_path does, an empty
// root, an absolute path and a climb out with "..", and refuses every symbolic
// link on the way below the root (the root itself may be reached through
// links). Uses openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS, and a walk
// of one component at a time with O_NOFOLLOW where the kernel lacks openat2.
// An empty path or "." opens the root.
std::expected<UniqueFd, FsError> open_beneath(const std::filesystem::path& root,
                                              const std::filesystem::path& relative, int flags,
                                              mode_t mode = 0);

// open_beneath by the component walk alone, whatever the kernel offers; for
// tests of the fallback.
std::expected<UniqueFd, FsError> open_beneath_by_walk(const std::filesystem::path& root,
                                                      const std::filesystem::path& relative, int flags,
                                                      mode_t mode = 0);

// The whole content of the file open on `fd`, which must be a regular file
// (a folder, a FIFO, a device or a socket is refused) of at most `max_bytes`
// bytes (a larger one is refused before it is read, and a file that grows
// past the limit while being read fails too). Stops with an "operation
// canceled" error when `stop` is requested. `shown` names the file in errors.
std::expected<std::string, FsError> read_regular_file(const UniqueFd& fd, const std::filesystem::path& shown,
                                                      std::size_t max_bytes, std::stop_token stop = {});

}  // namespace corvexa::core
