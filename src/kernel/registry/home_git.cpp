/*
 * Keeps a git repository in the home directory by running git as a child process and judging it by
 * exit status and output. Both git helpers end in one launch with a deadline and an output cap,
 * and the public functions go through them. init_git_if_missing notes whether the ignore file and
 * the index hold the user's own changes before it alters either, because its own edits would hide
 * the answer. Those two flags then decide whether it may commit.
 */
#include "kernel/registry/home_git.h"

#include <chrono>
#include <optional>
#include <system_error>
#include <vector>

#include "core/env.h"
#include "core/fs.h"
#include "core/fs_capped.h"
#include "core/log.h"
#include "core/text.h"
#include "runtime/tools/process/child_process.h"

namespace corvexa::kernel {

namespace fs = std::filesystem;
using core::log::Level;

namespace {

constexpr std::string_view kCommitEmail = "user.email=noreply@radur-ostrel.invalid";
// A git call that takes longer is stuck (a lock held by a dead process, a
// hook waiting for input); the home history is not worth a stalled boot.
constexpr std::chrono::seconds kGitTimeout{30};
// Output kept from the two queries whose answer is "printed anything".
constexpr std::size_t kGitOutputBytes = 4096;

// A default value stands for a git that did not start; an empty exit_code stands for one that did
// not end normally, and ok() is false for both.
struct GitRun {
  bool started = false;
  std::optional<int> exit_code;
  std::string output;
  bool ok() const { return started && exit_code == 0; }
};

GitRun git(const fs::path& dir, std::span<const std::string> args) {
  runtime::tools::process::ChildLaunch launch;
  launch.program = "git";
  launch.args.assign(args.begin(), args.end());
  launch.cwd = dir;
  launch.env = core::child_environment();
  launch.separate_stderr = true;  // only standard output is looked at
  runtime::tools::process::RunLimits limits;
  limits.deadline = std::chrono::steady_clock::now() + kGitTimeout;
  limits.max_output_bytes = kGitOutputBytes;
  auto outcome = runtime::tools::process::run_child_to_end(launch, limits);
  if (!outcome) return {};
  GitRun run{.started = true, .exit_code = outcome->exit_code, .output = std::move(outcome->output)};
  // Output may exist even when the child did not exit by itself, so the status is dropped to keep
  // ok() from reporting success.
  if (outcome->end != runtime::tools::process::ChildEnd::Exited) run.exit_code.reset();
  return run;
}

GitRun git(const fs::path& dir, std::initializer_list<std::string> args) {
  const std::vector<std::string> list(args);
  return git(dir, std::span<const std::string>(list));
}

// A link counts even when its target is missing; a lookup that fails counts as absent.
bool exists_at(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Writes the ignore file; the warning names what failed.
bool write_gitignore(const fs::path& path, std::string_view text, std::string_view failure) {
  if (auto written = core::atomic_write(path, text); !written) {
    core::log::event(Level::Warn, std::string(failure),
                     {{"path", path.string()}, {"error", written.error().display()}});
    return false;
  }
  return true;
}

}  // namespace

bool run_git(const fs::path& dir, std::span<const std::string> args) { return git(dir, args).ok(); }

// Settings given with -c hold for this one command, so the user's git configuration is not
// changed.
bool commit_home_git(const fs::path& home, std::string_view message) {
  return git(home, {"-c", "user.name=Corvexa", "-c", std::string(kCommitEmail), "commit", "-q", "-m",
                    std::string(message)})
      .ok();
}

bool gitignore_covers_workspaces(std::string_view text) {
  bool covered = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // Without a newline, end is npos and substr takes the rest, so an unterminated last line is
    // judged too.
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = core::trim_white_space(line);
    if (line.empty() || line.starts_with('#')) continue;
    const bool negated = line.starts_with('!');
    if (negated) line = core::trim_white_space(line.substr(1));
    if (line == "workspaces" || line == "workspaces/" || line == "/workspaces" || line == "/workspaces/") {
      // Later lines override earlier ones, as in git: "workspaces/" followed by "!workspaces/"
      // gives false, the reverse order gives true.
      covered = !negated;
    }
  }
  return covered;
}

void init_git_if_missing(const fs::path& home) {
  // A ".git" that is a file, as in a linked worktree, also counts as an existing repository.
  const bool fresh = !exists_at(home / ".git");
  if (fresh && !git(home, {"init", "-q", "-b", "main"}).ok()) return;
  bool dirty_gitignore = false;
  if (!fresh) {
    // Must run before the ignore file is edited below, or that edit would show up as the user's. A
    // failed query counts as dirty, which only holds back the add and the commit.
    const GitRun status = git(home, {"status", "--porcelain=v1", "--untracked-files=all", "--", ".gitignore"});
    dirty_gitignore = !status.ok() || !status.output.empty();
  }

  const fs::path ignore = home / ".gitignore";
  bool ignore_changed = false;
  if (!exists_at(ignore)) {
    // Giving up here matters for a new repository: without the ignore file, the "add -A" below
    // would stage secrets.env and the other listed files.
    if (!write_gitignore(ignore, kHomeGitignore, "Failed to create home gitignore")) return;
    ignore_changed = true;
  } else {
    auto text = core::read_file_capped(ignore, kHomeGitignoreMaxBytes);
    if (!text) {
      core::log::event(Level::Warn, "Failed to read home gitignore", {{"path", ignore.string()}});
      return;
    }
    if (!gitignore_covers_workspaces(*text)) {
      std::string updated = std::move(*text);
      // Without this newline a last line "*.log" would become "*.logworkspaces/". Appending at the
      // end also lets the new rule win over an earlier negated one.
      if (!updated.empty() && !updated.ends_with('\n')) updated += '\n';
      updated += "workspaces/\n";
      if (!write_gitignore(ignore, updated, "Failed to update home gitignore")) return;
      ignore_changed = true;
    }
  }

  if (fresh) {
    git(home, {"add", "-A"});
    if (!commit_home_git(home, "chore: initial corvexa config")) {
      core::log::event(Level::Warn, "Failed to create initial home Git commit");
    }
    core::log::event(Level::Info, "Initialized git repo in " + home.string());
    return;
  }

  // "diff --cached --quiet" exits with 1 when the index differs from HEAD, so any failure is read
  // as staged changes. It has to come before the "rm --cached" below, which changes the index
  // itself.
  const bool staged_changes = !git(home, {"diff", "--cached", "--quiet"}).ok();
  const GitRun tracked = git(home, {"ls-files", "--", "workspaces"});
  bool untracked_workspaces = false;
  if (tracked.ok() && !tracked.output.empty()) {
    // --cached takes the files out of the index only and leaves them on disk; -f skips git's
    // refusal when staged content matches neither the file nor HEAD.
    if (!git(home, {"rm", "-q", "-r", "-f", "--cached", "--ignore-unmatch", "--", "workspaces"}).ok()) {
      core::log::event(Level::Warn, "Failed to remove runtime workspaces from the home Git index");
      return;
    }
    untracked_workspaces = true;
  }
  if (ignore_changed && !dirty_gitignore) git(home, {"add", "--", ".gitignore"});
  if (ignore_changed || untracked_workspaces) {
    // A commit takes in the whole index, so with user changes present the migration is left
    // uncommitted.
    if (dirty_gitignore || staged_changes) {
      core::log::event(Level::Warn, "Home Git migration was not committed because it would include user-owned changes",
                       {{"staged_changes", staged_changes}, {"dirty_gitignore", dirty_gitignore}});
    } else if (!commit_home_git(home, "chore: ignore runtime workspaces")) {
      core::log::event(Level::Warn, "Failed to commit home Git workspace-ignore migration");
    }
  }
  // Leaving the index does not alter earlier commits, so this warning is due whether or not the
  // commit above was made.
  if (untracked_workspaces) {
    core::log::event(Level::Warn,
                     "Runtime workspace files were removed from the home Git index; prior Git history may still "
                     "contain sensitive data and must be purged before sharing");
  }
}

}  // namespace corvexa::kernel
