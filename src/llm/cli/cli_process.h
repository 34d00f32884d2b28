#pragma once

// The child processes of the command-line coding-agent drivers. A CliChild is
// one started tool: it leads a process group of its own, its pipes are read
// without blocking (standard output and standard error at once, while the
// prompt is still being written, so neither pipe can stall the tool), what it
// prints is kept up to a fixed bound, and every wait ends at a deadline or at
// the caller's stop request. Dropping a CliChild kills its whole group and
// reaps it, so every way out of a call leaves nothing running.
//
// run_cli_to_end is the runner the blocking drivers use: one deadline over
// writing the input, waiting for the exit and draining the output.
//
// A CliChild is used by one thread at a time; separate children are
// independent. Nothing here logs.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "llm/llm_error.h"

namespace corvexa::llm::cli {

using Clock = std::chrono::steady_clock;

// Bytes kept of each output pipe; the rest is read and dropped so the tool
// never blocks on a full pipe.
inline constexpr std::size_t kMaxCliOutputBytes = 16 * 1024 * 1024;
// A streamed line longer than this is handed over cut at this length.
inline constexpr std::size_t kMaxCliLineBytes = 1024 * 1024;
// After the tool exited, how long its pipes may stay open (a descendant still
// holding them) before the group is killed so they close.
inline constexpr std::chrono::seconds kCliDrainWindow{2};

enum class CliStdin : std::uint8_t { Null, Pipe, Inherit };

// What to start. `program` is looked up on PATH when it has no slash.
struct CliCommand {
  std::string program;
  std::vector<std::string> args;               // without the program name
  std::map<std::string, std::string> env;      // the child's whole environment
  CliStdin stdin_mode = CliStdin::Null;
};

// How a finished tool ended.
struct CliExit {
  std::optional<int> code;    // when it exited by itself
  std::optional<int> signal;  // when a signal ended it
  bool success() const { return code && *code == 0; }
  // The exit code the drivers report: 1 for a tool ended by a signal.
  int code_or_one() const { return code.value_or(1); }
};

// Everything a finished run printed (each pipe at most kMaxCliOutputBytes).
struct CliOutput {
  CliExit exit;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// Why a run gave no CliOutput.
struct CliProcessError {
  enum class Kind : std::uint8_t { Spawn, Io, TimedOut, Cancelled };
  Kind kind = Kind::Io;
  std::string message;  // the system's reason (Spawn, Io)
};

class CliChild {
 public:
  // Starts `command` in a new process group. The error is the system's reason.
  static std::expected<CliChild, std::string> spawn(const CliCommand& command);

  CliChild(CliChild&& other) noexcept;
  CliChild& operator=(CliChild&&) = delete;
  ~CliChild();

  pid_t pid() const { return pid_; }

  enum class Step : std::uint8_t { Done, TimedOut, Stopped, Failed };
  struct StepResult {
    Step step = Step::Done;
    std::string error;  // Failed: the system's reason
  };

  // Writes all of `input` to the child's standard input, then closes it, while
  // both outputs are read. Failed with "subprocess stdin was not available"
  // when the child has no input pipe, or the write error (a child that exited
  // without reading gives "Broken pipe").
  StepResult write_input(std::string_view input, Clock::time_point deadline, const std::stop_token& stop);

  struct Line {
    enum class Kind : std::uint8_t { Text, End, TimedOut, Stopped } kind = Kind::End;
    std::string text;  // without the line feed and a carriage return before it
  };
  // The next line of standard output, reading standard error meanwhile. The
  // last line is handed over without a line feed; End once output is closed.
  Line read_line(Clock::time_point deadline, const std::stop_token& stop);

  // Waits for the child to exit, reading both outputs meanwhile.
  std::expected<CliExit, Step> wait(Clock::time_point deadline, const std::stop_token& stop);

  // Reads both outputs until they close or `until` passes; true when they closed.
  bool drain(Clock::time_point until, const std::stop_token& stop);

  // SIGKILL to the child's process group and to the child, then reaps it.
  void kill_on_timeout();
  // SIGKILL to the process group only (the child may already be reaped).
  void kill_process_group() const;

  // What was read so far (standard output: only what no read_line took).
  std::string take_stdout();
  const std::string& stderr_text() const { return err_buf_; }
  // Reads what standard error holds right now, for at most `limit` bytes and
  // until `until` (the diagnosis of a child that exited before its input was
  // written).
  void read_stderr_for(std::size_t limit, Clock::time_point until);

 private:
  CliChild() = default;
  // One poll round of at most `slice`: writes pending input, reads outputs.
  void pump(std::chrono::milliseconds slice);
  bool outputs_open() const { return out_fd_ >= 0 || err_fd_ >= 0; }
  void close_fd(int& fd);

  pid_t pid_ = -1;
  bool reaped_ = false;
  CliExit exit_;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string_view pending_input_;
  std::string write_error_;
  std::string out_buf_;
  std::size_t out_kept_ = 0;  // bytes of standard output counted against the bound
  std::string err_buf_;
};

// Runs `command` to its end: writes `input` (when given; standard input then
// becomes a pipe), waits for the exit and collects both outputs, all under
// one deadline of `timeout`. A run that passes the deadline or is stopped
// kills the group and keeps no output.
std::expected<CliOutput, CliProcessError> run_cli_to_end(CliCommand command, std::optional<std::string_view> input,
                                                         std::chrono::seconds timeout, const std::stop_token& stop);

// The error of a run that ran out of time: TimedOut with `timeout_secs`,
// "waiting for {what} subprocess", and `partial` when it is not empty.
LlmError timeout_error_with_partial(std::uint64_t timeout_secs, std::string_view what, std::string partial);

// Bytes from a tool as text: invalid UTF-8 replaced by U+FFFD.
std::string lossy_text(std::string_view bytes);

}  // namespace corvexa::llm::cli
