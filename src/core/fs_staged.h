#pragma once

// Replacing a file through a temporary sibling whose name the caller chooses,
// for files whose leftovers after a crash must be recognisable by name (such
// as config.toml.<pid>.<seq>.<nanos>.tmp beside config.toml). Kept apart from
// core/fs.h, which nearly every file includes; implemented in core/fs.cpp
// beside atomic_write, whose steps it shares.

#include <expected>
#include <filesystem>
#include <string_view>

#include "core/fs.h"

namespace corvexa::core {

// atomic_write in FileMode::Normal with the temporary sibling named
// `temporary_name` (a bare file name, placed in the target's folder). The
// sibling is created exclusively: when a file of that name exists the write
// fails with EEXIST and nothing is retried or overwritten. Failures are those
// of atomic_write (the target is untouched unless the error's action is
// kReplacedButNotFlushed). Safe to call from any thread.
std::expected<void, FsError> atomic_write_staged(const std::filesystem::path& path, std::string_view bytes,
                                                 std::string_view temporary_name);

// The reason a path without a file name (empty, a root, ending in "." or
// "..") is refused by durable_atomic_write.
inline constexpr std::string_view kNoFileNameReason = "target path has no filename";

// Replaces the file at `path` with `bytes` as atomic_write does, for the
// configuration files the MCP and catalogue code rewrite: the temporary
// sibling is "<name>.<pid>.<n>.tmp", n counting the calls of this process
// from 0, so a leftover is recognisable; the result keeps the mode of the
// file it replaces (set-user-id, set-group-id and sticky bits included) or
// is exactly 0600 when there was none, whatever the umask. A folder that
// cannot be flushed after the rename is logged as a warning and answers
// success. A path without a file name fails with kNoFileNameReason before
// anything is touched. Safe to call from any thread.
std::expected<void, FsError> durable_atomic_write(const std::filesystem::path& path, std::string_view bytes);

}  // namespace corvexa::core
