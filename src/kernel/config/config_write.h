#pragma once

// Crash-safe replacement of the kernel's files: the configuration file is
// rewritten whole through a temporary sibling, and state files are staged
// under a unique temporary sibling name before being renamed over. A reader
// sees the old or the new contents, never a mixture; a crash leaves at worst
// a stray temporary file, recognisable by its name, beside the target.

#include <expected>
#include <filesystem>
#include <string_view>

#include "core/fs.h"

namespace corvexa::kernel {

// Replaces the configuration file at `path` with `contents`. A symbolic link
// at `path` is written through: its fully resolved target gets the contents
// and the link stays a link (a link that resolves nowhere is an error and
// nothing is written). An existing target must be writable by this process
// (a read-only file is refused before any temporary file exists) and keeps
// its permission bits; a new one is created 0644 less the umask. The bytes go
// to "<file name>.<pid>.<seq>.<nanoseconds since the epoch>.tmp" in the
// target's folder, created exclusively, flushed, renamed over the target, and
// the folder is flushed. Every failure is returned unchanged (nothing is
// logged); before the rename the target is untouched and the temporary file
// is removed. Blocking; safe from any thread: concurrent writers of one file
// each rename a whole file and the last rename wins.
std::expected<void, core::FsError> atomic_write_config(const std::filesystem::path& path,
                                                       std::string_view contents);

// A unique temporary sibling of the state file `path` to stage a write in:
// the path with its extension replaced by "json.tmp.<pid>.<seq>.<nanoseconds
// since the epoch>" (so cron_jobs.json gives cron_jobs.json.tmp.…, a file
// without an extension gains ".json.tmp.…"); `seq` is a process-wide counter
// of its own. Touches no file; never fails; safe from any thread.
std::filesystem::path persist_tmp_path(const std::filesystem::path& path);

}  // namespace corvexa::kernel
