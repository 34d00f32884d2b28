/*
 * Takes snapshots of a working folder by running git with a separate repository as its git
 * directory. A snapshot claims the single running slot, resolves the folder, finds or creates its
 * repository, checks the file count, then stages, compares and commits. Each git command passes
 * through one runner that fixes the environment, the time-out and the output limit and reports
 * failure as a value. The only state shared between threads is the running count, which a guard
 * lowers on every way out.
 */
#include "runtime/checkpoint/checkpoint_manager.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>

#include "core/digest.h"
#include "core/env.h"
#include "core/fs.h"
#include "core/owner_only.h"
#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"
#include "runtime/tools/process/child_process.h"

namespace corvexa::runtime::checkpoint {
namespace {

namespace fs = std::filesystem;
using core::log::Level;

// Bytes of one git run's output kept; the rest is read and dropped.
constexpr std::size_t kGitOutputBytes = 1 << 20;

// Variables of git's own that would point it at another repository, index
// or configuration.
constexpr std::array<std::string_view, 8> kGitScrubbedVars = {
    "GIT_DIR",           "GIT_WORK_TREE",     "GIT_NAMESPACE",       "GIT_INDEX_FILE",
    "GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM", "GIT_CONFIG_NOSYSTEM", "GIT_ALTERNATE_OBJECT_DIRECTORIES"};

// This text is what gets hashed for the repository's name, so changing how it is made would detach
// folders from their existing snapshots.
std::string path_text(const fs::path& path) { return core::utf8_repaired(path.string()); }

std::string trimmed_text(std::string_view bytes) {
  return std::string(core::trim_white_space(core::utf8_repaired(bytes)));
}

// The error-code form makes a missing or unreadable path answer false instead of throwing.
bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Lowers the running count when a snapshot ends, whatever the outcome.
class ConcurrencyGuard {
 public:
  ConcurrencyGuard(std::mutex& mutex, std::size_t& running) : mutex_(mutex), running_(running) {}
  ~ConcurrencyGuard() {
    std::lock_guard lock(mutex_);
    if (running_ > 0) --running_;
  }
  ConcurrencyGuard(const ConcurrencyGuard&) = delete;
  ConcurrencyGuard& operator=(const ConcurrencyGuard&) = delete;

 private:
  std::mutex& mutex_;
  std::size_t& running_;
};

GitOutput git(std::initializer_list<std::string> args, const fs::path& shadow, const fs::path& workdir,
              std::chrono::seconds timeout, std::span<const int> accepted = {}) {
  const std::vector<std::string> list(args);
  return run_git(list, shadow, workdir, timeout, accepted);
}

std::expected<void, CheckpointError> write_file(const fs::path& path, std::string_view bytes) {
  if (auto written = core::atomic_write(path, bytes, core::FileMode::Secret); !written) return std::unexpected(CheckpointError::io(written.error().code()));
  return {};
}

std::expected<void, CheckpointError> init_shadow_repo_if_needed(const fs::path& shadow, const fs::path& workdir) {
  // The copies are as private as the workspace they copy: folders 0700 and,
  // through git's own setting, files 0600.
  if (auto made = core::create_private_directories(shadow); !made) {
    return std::unexpected(CheckpointError::io(made.error().code()));
  }
  // Git creates the repository at the GIT_DIR that run_git sets, so no path is passed here.
  const GitOutput init = git({"init", "--shared=0600"}, shadow, workdir, kGitShortTimeout);
  if (!init.success) return std::unexpected(CheckpointError::init_failed(init.stderr_text));
  // A commit needs an identity, and run_git shuts out the user's global configuration, so name and
  // email are stored in the shadow repository itself. Signing is turned off because a snapshot
  // runs with nobody there to answer a passphrase prompt.
  git({"config", "user.email", std::string(kCheckpointUserEmail)}, shadow, workdir, kGitShortTimeout);
  git({"config", "user.name", std::string(kCheckpointUserName)}, shadow, workdir, kGitShortTimeout);
  git({"config", "commit.gpgsign", "false"}, shadow, workdir, kGitShortTimeout);
  git({"config", "tag.gpgSign", "false"}, shadow, workdir, kGitShortTimeout);
  if (auto made = core::create_private_directories(shadow / "info"); !made) {
    return std::unexpected(CheckpointError::io(made.error().code()));
  }
  // Git reads info/exclude from the git directory, so the patterns work without an ignore file in
  // the workspace. It must be written before the first `git add`, since ignore patterns do not
  // affect files that are already tracked.
  if (auto ok = write_file(shadow / "info" / "exclude", fmt::format("{}\n", fmt::join(kCheckpointExcludes, "\n"))); !ok) {
    return ok;
  }
  // The repository's folder name is a hash and cannot be turned back into a path; this file
  // records which folder it belongs to.
  if (auto ok = write_file(shadow / kCheckpointWorkdirFile, path_text(workdir)); !ok) return ok;
  core::log::event(Level::Debug, "initialised checkpoint repo", {{"shadow", shadow}, {"workdir", workdir}});
  return {};
}

}  // namespace

std::string CheckpointError::display() const {
  switch (kind_) {
    case Kind::InitFailed:
      return "Shadow repo initialisation failed: " + text_;
    case Kind::WorkdirNotFound:
      return "Working directory not found or not a directory: " + text_;
    case Kind::TooLarge:
      return fmt::format("Directory is too large to snapshot (>{} files)", kCheckpointMaxFiles);
    case Kind::GitFailed:
      return "git command failed: " + text_;
    case Kind::Io:
      return "I/O error: " + text_;
  }
  // Reached only if the kind holds a value outside the enumeration; each listed kind returns
  // above.
  return text_;
}

// Every failure comes back with `success` false and its reason in `stderr_text`, so callers need
// only test `success`.
GitOutput run_git(std::span<const std::string> args, const fs::path& shadow, const fs::path& workdir,
                  std::chrono::seconds timeout, std::span<const int> accepted) {
  if (!is_dir(workdir)) {
    core::log::event(Level::Warn, "git command skipped: working directory not found", {{"path", workdir}});
    return {{}, "working directory not found", false};
  }
  tools::process::ChildLaunch launch;
  launch.program = "git";
  launch.args.assign(args.begin(), args.end());
  launch.cwd = workdir;
  // Only the usual child variables: git needs none of the daemon's secrets.
  launch.env = core::child_environment();
  // Erasing comes before setting: five of the eight names get the values below, while
  // GIT_NAMESPACE, GIT_INDEX_FILE and GIT_ALTERNATE_OBJECT_DIRECTORIES stay unset.
  for (std::string_view name : kGitScrubbedVars) launch.env.erase(std::string(name));
  launch.env["GIT_DIR"] = path_text(shadow);
  launch.env["GIT_WORK_TREE"] = path_text(workdir);
  launch.env["GIT_CONFIG_GLOBAL"] = "/dev/null";
  launch.env["GIT_CONFIG_SYSTEM"] = "/dev/null";
  launch.env["GIT_CONFIG_NOSYSTEM"] = "1";
  // Output is read through one pipe: a second pipe left unread could fill
  // and stall git.
  launch.separate_stderr = false;
  tools::process::RunLimits limits;
  // The steady clock keeps the time-out right when the system time is changed.
  limits.deadline = std::chrono::steady_clock::now() + timeout;
  limits.max_output_bytes = kGitOutputBytes;
  auto ran = tools::process::run_child_to_end(launch, limits);
  if (!ran) {
    if (tools::process::is_program_not_found(ran.error())) {
      core::log::event(Level::Warn, fmt::format("git executable not found (shadow={})", path_text(shadow)));
      return {{}, "git not found", false};
    }
    core::log::event(Level::Warn, "git command spawn failed", {{"error", ran.error()}});
    return {{}, ran.error(), false};
  }
  if (ran->end != tools::process::ChildEnd::Exited) {
    core::log::event(Level::Warn, "git command timed out",
                     {{"args", fmt::format("{}", fmt::join(args, " "))}, {"timeout_secs", timeout.count()}});
    return {{}, fmt::format("timed out after {}s", timeout.count()), false};
  }
  // A missing exit code becomes -1, so it cannot pass for success.
  const int code = ran->exit_code.value_or(-1);
  // Holds standard output and standard error together, since they share a pipe. The exit code
  // decides which field of the result receives it.
  std::string text = trimmed_text(ran->output);
  if (code == 0) return {std::move(text), {}, true};
  // An accepted code only silences the warning; the result still has `success` false.
  if (std::find(accepted.begin(), accepted.end(), code) == accepted.end()) {
    core::log::event(Level::Warn, "git command failed",
                     {{"args", fmt::format("{}", fmt::join(args, " "))}, {"exit_code", code}, {"stderr", text}});
  }
  return {{}, std::move(text), false};
}

void count_recursive(const fs::path& dir, std::size_t& count) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    // Tested before each entry and again in every enclosing folder, so a count that starts at 0
    // ends at 50001 at the most, however large the tree is.
    if (count > kCheckpointMaxFiles) return;
    std::error_code entry_ec;
    // A folder reached through a link is counted as one entry: following
    // links could loop forever.
    if (it->is_directory(entry_ec) && !it->is_symlink(entry_ec)) {
      const std::string name = it->path().filename().string();
      // Names are compared exactly and at any depth. Folders such as "dist" are excluded from
      // snapshots but not listed here, so their files still count towards the limit.
      if (std::find(kCheckpointUncountedDirs.begin(), kCheckpointUncountedDirs.end(), name) ==
          kCheckpointUncountedDirs.end()) {
        count_recursive(it->path(), count);
      }
      continue;
    }
    if (entry_ec) continue;
    ++count;
  }
}

CheckpointManager::CheckpointManager(fs::path base_dir) : base_dir_(std::move(base_dir)) {}

fs::path CheckpointManager::shadow_repo_path(const fs::path& workdir) const {
  // Expects the canonical path: a relative or linked spelling hashes to a different name. Sixteen
  // hex characters keep 64 bits of the digest.
  return base_dir_ / core::sha256_hex(path_text(workdir)).substr(0, kShadowRepoNameChars);
}

std::expected<std::string, CheckpointError> CheckpointManager::take_snapshot(const fs::path& given,
                                                                             std::string_view label) {
  {
    std::lock_guard lock(counter_mutex_);
    if (running_ != 0) {
      core::log::event(Level::Debug, "checkpoint snapshot skipped: another snapshot in progress",
                       {{"reason", label}});
      // A skip is a normal answer, not an error, so callers that need a commit hash must tell this
      // word apart from one.
      return "skipped";
    }
    running_ = 1;
  }
  // Created after the block above has released the mutex, because its destructor locks the same
  // mutex. The early return for a skip comes before it, so a skipped call does not lower the count
  // of the running one.
  ConcurrencyGuard guard(counter_mutex_, running_);

  std::error_code ec;
  // Resolves links and relative parts, so that different spellings of one folder share a
  // repository. It also fails when the folder does not exist.
  const fs::path workdir = fs::canonical(given, ec);
  if (ec) return std::unexpected(CheckpointError::workdir_not_found(given));
  if (!is_dir(workdir)) return std::unexpected(CheckpointError::workdir_not_found(workdir));

  const fs::path shadow = shadow_repo_path(workdir);
  // `git init` writes HEAD, so its presence marks a repository that was set up before.
  if (!fs::exists(shadow / "HEAD", ec)) {
    if (auto made = init_shadow_repo_if_needed(shadow, workdir); !made) return std::unexpected(made.error());
  }
  std::size_t count = 0;
  count_recursive(workdir, count);
  // Checked before staging, so git does not have to read an oversized tree. Exactly 50000 files
  // pass; 50001 are refused.
  if (count > kCheckpointMaxFiles) return std::unexpected(CheckpointError::too_large());

  // Stages new, changed and deleted files alike, so the commit mirrors the folder apart from
  // ignored files.
  const GitOutput staged = git({"add", "-A"}, shadow, workdir, kGitLongTimeout);
  if (!staged.success) return std::unexpected(CheckpointError::git_failed("git add -A: " + staged.stderr_text));
  // `git diff --quiet` exits with 1 when it finds differences, the usual case here, which should
  // not be logged as a failure.
  constexpr std::array<int, 1> kDiffFound = {1};
  const GitOutput clean = git({"diff", "--cached", "--quiet"}, shadow, workdir, kGitShortTimeout, kDiffFound);
  if (clean.success) {
    // Nothing is staged, so the last commit already holds this tree and its hash is the answer. In
    // a repository without commits HEAD cannot be resolved, which gives "no-op".
    const GitOutput head = git({"rev-parse", "HEAD"}, shadow, workdir, kGitShortTimeout);
    if (head.success && !head.stdout_text.empty()) return head.stdout_text;
    return "no-op";
  }
  // The label may be empty, and git would refuse an empty message without the flag.
  const GitOutput committed = git({"commit", "-m", std::string(label), "--allow-empty-message", "--no-gpg-sign"},
                                  shadow, workdir, kGitLongTimeout);
  if (!committed.success) return std::unexpected(CheckpointError::git_failed("git commit: " + committed.stderr_text));
  const GitOutput head = git({"rev-parse", "HEAD"}, shadow, workdir, kGitShortTimeout);
  // The commit already exists at this point, so an unreadable hash is not reported as an error.
  if (!head.success || head.stdout_text.empty()) return "unknown";
  core::log::event(Level::Debug, fmt::format("checkpoint taken for {}", path_text(workdir)),
                   {{"hash", head.stdout_text}, {"reason", label}});
  return head.stdout_text;
}

std::expected<std::string, std::string> CheckpointManager::snapshot(const fs::path& dir, std::string_view label) {
  auto taken = take_snapshot(dir, label);
  if (!taken) return std::unexpected(taken.error().display());
  return std::move(*taken);
}

}  // namespace corvexa::runtime::checkpoint
