#pragma once

// Snapshots of a working folder taken before a tool changes it, so that an
// earlier state of an agent's files can be brought back with ordinary git
// tools. Each working folder has a "shadow" git repository of its own under
// the manager's base folder (named by a hash of the folder's canonical
// path); git runs with that repository as its git directory and the working
// folder as its work tree, so the workspace itself never receives a
// repository or any other file. A snapshot commits the whole tree with the
// caller's label as its message.
//
// One manager serves the whole daemon and may be used from any thread: at
// most one snapshot runs at a time, and a snapshot asked for meanwhile (for
// any folder) is skipped rather than queued. Snapshots block while git runs
// (up to a minute per command), so callers run them off latency-bound
// threads.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "runtime/tools/workspace/workspace_tools.h"

namespace corvexa::runtime::checkpoint {

// Files a working folder may hold (outside the skipped folders) and still be
// snapshotted.
inline constexpr std::size_t kCheckpointMaxFiles = 50000;
// Characters of the hex SHA-256 of the folder's path that name its shadow
// repository.
inline constexpr std::size_t kShadowRepoNameChars = 16;
inline constexpr std::string_view kCheckpointUserName = "Corvexa Checkpoint";
inline constexpr std::string_view kCheckpointUserEmail = "checkpoint@corvexa.invalid";
// The file in a shadow repository naming the folder it snapshots.
inline constexpr std::string_view kCheckpointWorkdirFile = "CORVEXA_WORKDIR";
inline constexpr std::chrono::seconds kGitShortTimeout{30};
inline constexpr std::chrono::seconds kGitLongTimeout{60};

// Kept out of every snapshot (the shadow repository's info/exclude).
inline constexpr std::array<std::string_view, 21> kCheckpointExcludes = {
    "node_modules/", "dist/",     "build/",    ".env",   ".env.*",  ".env.local", ".env.*.local",
    "__pycache__/",  "*.pyc",     "*.pyo",     ".DS_Store", "*.log", ".cache/",   ".next/",
    ".nuxt/",        "coverage/", ".pytest_cache/", ".venv/", "venv/", "target/", ".git/"};
// Folders the file count does not enter.
inline constexpr std::array<std::string_view, 6> kCheckpointUncountedDirs = {".git",        "venv",
                                                                             ".venv",       "target",
                                                                             "__pycache__", "node_modules"};

// Why a snapshot failed; display() gives the text that is logged.
class CheckpointError {
 public:
  enum class Kind : std::uint8_t { InitFailed, WorkdirNotFound, TooLarge, GitFailed, Io };

  // "Shadow repo initialisation failed: {git's error text}"
  static CheckpointError init_failed(std::string text) { return {Kind::InitFailed, std::move(text)}; }
  // "Working directory not found or not a directory: {path}"
  static CheckpointError workdir_not_found(const std::filesystem::path& dir) {
    return {Kind::WorkdirNotFound, dir.string()};
  }
  // "Directory is too large to snapshot (>50000 files)"
  static CheckpointError too_large() { return {Kind::TooLarge, {}}; }
  // "git command failed: {detail}"
  static CheckpointError git_failed(std::string detail) { return {Kind::GitFailed, std::move(detail)}; }
  // "I/O error: {the error's text}"
  static CheckpointError io(const std::error_code& code) { return {Kind::Io, code.message()}; }

  Kind kind() const { return kind_; }
  std::string display() const;

 private:
  CheckpointError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// One git run: its trimmed outputs (invalid UTF-8 replaced) and whether git
// ran and exited with status 0. `stderr_text` holds the failure when git
// could not be run or was killed at its time-out.
struct GitOutput {
  std::string stdout_text;
  std::string stderr_text;
  bool success = false;
};

// Runs git once with `args`, `shadow` as its repository and `workdir` as its
// work tree, killed after `timeout`. The environment is the daemon's child
// environment without git's own variables, plus those naming the shadow
// repository and shutting out the user's and system's git configuration. A
// non-zero exit whose code is not in `accepted` is logged as a warning.
GitOutput run_git(std::span<const std::string> args, const std::filesystem::path& shadow,
                  const std::filesystem::path& workdir, std::chrono::seconds timeout,
                  std::span<const int> accepted = {});

// Adds the files under `dir` to `count`, not entering the uncounted folders
// nor folders reached through symbolic links; stops once the count passes
// kCheckpointMaxFiles. Unreadable entries are skipped.
void count_recursive(const std::filesystem::path& dir, std::size_t& count);

class CheckpointManager : public tools::workspace::CheckpointSnapshotter {
 public:
  // Keeps `base_dir`; nothing is created on disk until the first snapshot.
  explicit CheckpointManager(std::filesystem::path base_dir);

  // Commits the whole tree of `workdir` into its shadow repository with
  // `label` as message. Answers the commit hash, "skipped" (another snapshot
  // was running), "no-op" (nothing to commit and no commit yet) or "unknown"
  // (committed, but the hash could not be read).
  std::expected<std::string, CheckpointError> take_snapshot(const std::filesystem::path& workdir,
                                                            std::string_view label);

  // The snapshotter seam of the write tools: take_snapshot with the error's
  // display text.
  std::expected<std::string, std::string> snapshot(const std::filesystem::path& dir, std::string_view label) override;

  // The shadow repository of the canonical folder `workdir`.
  std::filesystem::path shadow_repo_path(const std::filesystem::path& workdir) const;

 private:
  // Constant after construction
  const std::filesystem::path base_dir_;

  // Snapshots running: 0 or 1. Guarded by counter_mutex_, which is held only
  // to read or change it, never while git runs.
  std::mutex counter_mutex_;
  std::size_t running_ = 0;
};

}  // namespace corvexa::runtime::checkpoint
