#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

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

// How a file written by atomic_write may be read by others.
enum class FileMode {
  Normal,  // 0644, less what the umask removes
  Secret,  // 0600 from the moment the file exists: keys, tokens, vaults
};

// Replaces the file at `path` with `bytes` so that a reader sees either the old
// content or the whole new one, also across a crash: the bytes go to a new
// temporary file beside the target, which is flushed to disk, renamed over the
// target, and the folder is then flushed too. A Secret file is created with
// mode 0600 and never has wider permissions at any moment. The folder must
// exist. On failure the target is unchanged and the temporary file is removed.
std::expected<void, FsError> atomic_write(const std::filesystem::path& path, std::string_view bytes,
                                          FileMode mode = FileMode::Normal);

// The whole content of the file at `path`, following symbolic links.
std::expected<std::string, FsError> read_file(const std::filesystem::path& path);

// How strictly ensure_private_dir judges a folder that already exists.
enum class PrivateDirCheck {
  NotWritableByOthers,  // refuse group or world write permission
  NoAccessByOthers,     // refuse any group or world permission at all
};

// Makes sure `path` is a folder only the current user controls: creates it
// with mode 0700 when absent (its missing parents are created as ordinary
// folders), then refuses, with an error naming the path, when it is a symbolic
// link or not a folder, is owned by another user, or has permissions that
// `check` forbids. An existing folder's permissions are never changed.
std::expected<void, FsError> ensure_private_dir(
    const std::filesystem::path& path, PrivateDirCheck check = PrivateDirCheck::NotWritableByOthers);

// Resolves `relative`, a path that came from outside (a request, a manifest, a
// tool argument), under `root`. Refuses an absolute path, a path whose
// lexically normal form climbs out with "..", and a path that leaves the root
// once symbolic links are followed. The answer is the resolved path (symbolic
// links of existing parts followed), which need not exist; an empty path or
// "." answers the root itself.
std::expected<std::filesystem::path, FsError> confine_path(const std::filesystem::path& root,
                                                           const std::filesystem::path& relative);

}  // namespace corvexa::core
