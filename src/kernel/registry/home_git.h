#pragma once

// The home directory's git history: the user's configuration and manifests
// are kept under git so that a change can be seen and undone, with secrets
// and runtime data kept out by a managed ".gitignore". Everything is done by
// running the `git` program in the home; a missing git means no history,
// never a failed boot.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace corvexa::kernel {

// The ignore file a new home gets.
inline constexpr std::string_view kHomeGitignore =
    "secrets.env\nvault.enc\ndaemon.json\nlogs/\ncache/\nregistry/\ndata/\ndashboard/\nbackups/\ninbox/\n"
    "transient/\nworkspaces/\n.vscode/\n*.db\n*.db-shm\n*.db-wal\n";

// Bytes of an existing ".gitignore" read at most.
inline constexpr std::size_t kHomeGitignoreMaxBytes = 1024 * 1024;

// Runs `git` with `args` in `dir` and waits for it: true only when it started
// and exited with status 0. Its output is dropped.
bool run_git(const std::filesystem::path& dir, std::span<const std::string> args);

// Commits what is staged in the home under the kernel's own identity (which
// works on a machine without a git identity).
bool commit_home_git(const std::filesystem::path& home, std::string_view message);

// Whether the ignore text keeps the runtime "workspaces" folder out: the last
// plain or negated line naming exactly the folder decides; comments and
// wildcard patterns do not count.
bool gitignore_covers_workspaces(std::string_view text);

// Makes the home a repository with the managed ignore file and an initial
// commit when it is none; in an existing one, makes sure "workspaces" is
// ignored and untracked, committing that only when the commit cannot take
// in changes the user staged or made to the ignore file. Never fails; each
// problem is logged.
void init_git_if_missing(const std::filesystem::path& home);

}  // namespace corvexa::kernel
