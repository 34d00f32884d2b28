#pragma once

// Child processes of the tools that run outside commands: spawned in a
// process group of their own, in a given folder, with an environment the
// caller hands over whole (never the daemon's own), stdout and stderr merged
// into one pipe or kept apart. A ChildProcess kills its group and reaps it
// when it goes away, so a cancelled or failed path leaves nothing running.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs.h"

namespace corvexa::runtime::tools::process {

// What to run. `program` is looked up on PATH when it has no slash.
struct ChildLaunch {
  std::string program;
  std::vector<std::string> args;  // without the program name
  std::filesystem::path cwd;
  std::map<std::string, std::string> env;  // the child's whole environment
  bool with_stdin = false;                 // else stdin reads /dev/null
  bool separate_stderr = false;            // else stderr shares the stdout pipe
};

// One spawned child. Move-only; used by one thread at a time (the process
// registry guards its own).
class ChildProcess {
 public:
  // Starts `launch`; the error text names the program and the system's reason
// (a NUL inside the program, an argument or a variable is refused).
  static std::expected<ChildProcess, std::string> spawn(const ChildLaunch& launch);

  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  const core::UniqueFd& output() const { return out_; }  // stdout (and stderr, unless kept apart)
  const core::UniqueFd& error_output() const { return err_; }  // stderr when kept apart, else invalid
  // Closes the pipes this side holds (a reader that has finished with them).
  void close_output() {
    out_ = core::UniqueFd();
    err_ = core::UniqueFd();
  }
  // Closes only the stderr pipe this side holds (a drain that gave up on it).
  void close_error_output() { err_ = core::UniqueFd(); }
  core::UniqueFd& input() { return in_; }                // invalid unless with_stdin
  // Sends SIGKILL to the whole process group (no-op once reaped).
  void kill_group();
  // Reaps the child if it has ended; answers its exit code (128 + signal for
  // a signalled child) once it has, without blocking.
  std::optional<int> try_reap();
  // Kills the group and reaps the child, waiting for it.
  int kill_and_reap();
  // The signal that ended the child, once reaped and when one did.
  std::optional<int> term_signal() const { return term_signal_; }

 private:
  ChildProcess() = default;
  pid_t pid_ = -1;
  core::UniqueFd out_;
  core::UniqueFd err_;
  core::UniqueFd in_;
  std::optional<int> exit_code_;
  std::optional<int> term_signal_;
};

// The longest wait on a child the clock is asked to count (about ten
// years): a configured limit above it still waits, without overflowing the
// deadline's arithmetic.
inline constexpr std::uint64_t kLongestChildWaitSecs = 315'360'000;

// How a run to the end stopped.
enum class ChildEnd { Exited, TimedOut, Idle, Stopped };

struct RunLimits {
  std::chrono::steady_clock::time_point deadline;
  std::chrono::milliseconds idle_limit{0};  // 0: no idle limit
  std::size_t max_output_bytes = 0;         // bytes kept; the rest is read and dropped
  std::stop_token stop;
};

struct RunOutcome {
  ChildEnd end = ChildEnd::Exited;
  std::optional<int> exit_code;  // when it exited by itself
  std::string output;            // at most max_output_bytes, cut at a UTF-8 boundary
  bool truncated = false;
};

// Ends a process tree: SIGTERM to the group `pid` leads (to `pid` alone
// when it leads none); after `grace` (capped at 60 s), when the process still
// exists, SIGKILL to the group and to the process, with the warning "Process
// still alive after grace period, sending SIGKILL". Never fails. A child of
// this process stays visible until it is reaped, so the caller reaps after.
void kill_process_tree(pid_t pid, std::chrono::milliseconds grace);

// The environment of a sandboxed child: the usual child variables of the
// daemon's environment (core::child_environment), then each name of
// `allowed` (the operator's list) and of `passthrough` (the caller's, not
// trusted) that is set. A reserved or secret-like name is never passed: it
// is logged and listed in `refused`, in the order met.
std::map<std::string, std::string> sandbox_command(std::vector<std::string>& refused,
                                                   std::span<const std::string> allowed,
                                                   std::span<const std::string> passthrough);

// Whether an error of ChildProcess::spawn says the program was not found.
bool is_program_not_found(std::string_view spawn_error);

// What a whole exchange with a child gave: both outputs (each cut at its
// cap, the rest read and dropped), a failed write (the system's reason) and
// whether the deadline passed first.
struct ChildExchange {
  std::string stdout_text;
  std::string stderr_text;
  bool stdout_truncated = false;
  std::optional<std::string> write_error;
  bool timed_out = false;
  bool stopped = false;  // the stop request came first
};

// Feeds `input` to the standard input of `child` (started with stdin and a
// separate stderr) and drains both outputs at once until the child closes
// them or the deadline passes, so that a child writing a lot before it reads
// never deadlocks with the writer. A closed standard input (EPIPE) ends the
// writing silently; the SIGPIPE that comes with it is blocked on this thread
// and taken back before returning. A stop request ends the exchange as the
// deadline would (`stopped` instead of `timed_out`). The child is not reaped.
ChildExchange exchange_with_child(ChildProcess& child, std::string_view input,
                                  std::chrono::steady_clock::time_point deadline, std::size_t stdout_cap,
                                  std::size_t stderr_cap, const std::stop_token& stop = {});

// Waits for `child` to end, polling, until the deadline or the stop request;
// answers its exit code as try_reap does, none when it was still running.
std::optional<int> wait_child_exit(ChildProcess& child, std::chrono::steady_clock::time_point deadline,
                                   const std::stop_token& stop = {});

// Runs `launch` to its end, or until the deadline, the idle limit or the stop
// request, whichever comes first (then the whole group is killed). Output
// past the cap is drained and dropped so the child never blocks on a full
// pipe. Fails only when the child cannot be started.
std::expected<RunOutcome, std::string> run_child_to_end(const ChildLaunch& launch, const RunLimits& limits);

}  // namespace corvexa::runtime::tools::process
