#include "llm/cli/cli_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

#include "core/spawn_setup.h"
#include "core/utf8.h"

namespace corvexa::llm::cli {
namespace {

constexpr std::chrono::milliseconds kPollSlice{10};
constexpr std::size_t kReadChunk = 64 * 1024;

// Blocks SIGPIPE on the calling thread while a write to a closed pipe may
// raise it, and takes a pending one back before restoring the mask, so a
// tool that exits without reading its input gives EPIPE, never a signal.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_only_);
    sigaddset(&pipe_only_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only_, &before_);
  }
  ~SigpipeBlock() {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_only_, nullptr, &zero) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t pipe_only_;
  sigset_t before_;
};

struct PipePair {
  int read = -1;
  int write = -1;
  ~PipePair() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
};

bool make_pipe(PipePair& pipe) {
  std::array<int, 2> fds{-1, -1};
  if (pipe2(fds.data(), O_CLOEXEC) != 0) return false;
  pipe.read = fds[0];
  pipe.write = fds[1];
  return true;
}

std::chrono::milliseconds until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return std::clamp(left, std::chrono::milliseconds(0), kPollSlice);
}

// The file a program name without a slash stands for: the first executable
// regular file of that name along the PATH the child is given (the daemon's
// effective environment, which may differ from what getenv sees); none when
// no folder holds one.
std::optional<std::string> resolve_program(const CliCommand& command) {
  if (command.program.empty()) return std::nullopt;
  if (command.program.find('/') != std::string::npos) return command.program;
  const auto path = command.env.find("PATH");
  const std::string_view dirs = path != command.env.end() ? std::string_view(path->second) : "/usr/local/bin:/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    std::string candidate(dirs.substr(start, end - start));
    start = end + 1;
    // An empty entry would mean the daemon's working folder: never searched.
    if (candidate.empty() || candidate.front() != '/') continue;
    candidate += "/" + command.program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<CliChild, std::string> CliChild::spawn(const CliCommand& command) {
  PipePair out;
  PipePair err;
  PipePair in;
  if (!make_pipe(out) || !make_pipe(err) || (command.stdin_mode == CliStdin::Pipe && !make_pipe(in))) {
    return std::unexpected(std::string("cannot create pipe: ") + std::strerror(errno));
  }
  core::SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions, out.write, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err.write, STDERR_FILENO);
  if (command.stdin_mode == CliStdin::Pipe) {
    posix_spawn_file_actions_adddup2(&setup.actions, in.read, STDIN_FILENO);
  } else if (command.stdin_mode == CliStdin::Null) {
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }

  std::vector<std::string> argv_text;
  argv_text.reserve(command.args.size() + 1);
  argv_text.push_back(command.program);
  argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  env_text.reserve(command.env.size());
  for (const auto& [name, value] : command.env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const std::optional<std::string> resolved = resolve_program(command);
  if (!resolved) return std::unexpected(std::string(std::strerror(ENOENT)));
  const int rc = posix_spawn(&pid, resolved->c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  CliChild child;
  child.pid_ = pid;
  child.out_fd_ = std::exchange(out.read, -1);
  child.err_fd_ = std::exchange(err.read, -1);
  if (command.stdin_mode == CliStdin::Pipe) child.in_fd_ = std::exchange(in.write, -1);
  for (int fd : {child.out_fd_, child.err_fd_, child.in_fd_}) {
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  return child;
}

CliChild::CliChild(CliChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(other.reaped_),
      exit_(other.exit_),
      in_fd_(std::exchange(other.in_fd_, -1)),
      out_fd_(std::exchange(other.out_fd_, -1)),
      err_fd_(std::exchange(other.err_fd_, -1)),
      pending_input_(other.pending_input_),
      write_error_(std::move(other.write_error_)),
      out_buf_(std::move(other.out_buf_)),
      out_kept_(other.out_kept_),
      err_buf_(std::move(other.err_buf_)) {}

CliChild::~CliChild() {
  close_fd(in_fd_);
  close_fd(out_fd_);
  close_fd(err_fd_);
  if (pid_ > 0) {
    kill_process_group();
    if (!reaped_) kill_on_timeout();
  }
}

void CliChild::close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void CliChild::kill_process_group() const {
  if (pid_ > 0) ::kill(-pid_, SIGKILL);
}

void CliChild::kill_on_timeout() {
  if (pid_ <= 0 || reaped_) return;
  ::kill(-pid_, SIGKILL);
  if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) return;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  if (WIFEXITED(status)) exit_.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) exit_.signal = WTERMSIG(status);
}

void CliChild::pump(std::chrono::milliseconds slice) {
  std::array<pollfd, 3> fds{};
  nfds_t count = 0;
  int in_slot = -1;
  int out_slot = -1;
  int err_slot = -1;
  if (in_fd_ >= 0 && !pending_input_.empty()) {
    in_slot = static_cast<int>(count);
    fds[count++] = pollfd{in_fd_, POLLOUT, 0};
  }
  if (out_fd_ >= 0) {
    out_slot = static_cast<int>(count);
    fds[count++] = pollfd{out_fd_, POLLIN, 0};
  }
  if (err_fd_ >= 0) {
    err_slot = static_cast<int>(count);
    fds[count++] = pollfd{err_fd_, POLLIN, 0};
  }
  if (count == 0) {
    std::this_thread::sleep_for(slice);
    return;
  }
  const int ready = ::poll(fds.data(), count, static_cast<int>(slice.count()));
  if (ready <= 0) return;
  if (in_slot >= 0 && fds[in_slot].revents != 0) {
    const ssize_t n = ::write(in_fd_, pending_input_.data(), pending_input_.size());
    if (n > 0) {
      pending_input_.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      write_error_ = std::strerror(errno);
      pending_input_ = {};
    } else if ((fds[in_slot].revents & (POLLERR | POLLHUP)) != 0) {
      write_error_ = std::strerror(EPIPE);
      pending_input_ = {};
    }
  }
  std::string chunk(kReadChunk, '\0');
  const auto read_into = [&](int& fd, std::string& buf, bool is_stdout) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n > 0) {
      const std::size_t got = static_cast<std::size_t>(n);
      const std::size_t kept = is_stdout ? out_kept_ : buf.size();
      const std::size_t take = std::min(kept < kMaxCliOutputBytes ? kMaxCliOutputBytes - kept : 0, got);
      buf.append(chunk.data(), take);
      if (is_stdout) out_kept_ += take;
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      close_fd(fd);
    }
  };
  if (out_slot >= 0 && fds[out_slot].revents != 0) read_into(out_fd_, out_buf_, true);
  if (err_slot >= 0 && fds[err_slot].revents != 0) read_into(err_fd_, err_buf_, false);
}

CliChild::StepResult CliChild::write_input(std::string_view input, Clock::time_point deadline,
                                           const std::stop_token& stop) {
  if (in_fd_ < 0) return {Step::Failed, "subprocess stdin was not available"};
  SigpipeBlock block;
  pending_input_ = input;
  write_error_.clear();
  while (!pending_input_.empty()) {
    if (stop.stop_requested()) return {Step::Stopped, {}};
    if (Clock::now() >= deadline) return {Step::TimedOut, {}};
    pump(until(deadline));
  }
  close_fd(in_fd_);
  if (!write_error_.empty()) return {Step::Failed, write_error_};
  return {Step::Done, {}};
}

CliChild::Line CliChild::read_line(Clock::time_point deadline, const std::stop_token& stop) {
  while (true) {
    if (const auto at = out_buf_.find('\n'); at != std::string::npos) {
      Line line{Line::Kind::Text, out_buf_.substr(0, at)};
      out_buf_.erase(0, at + 1);
      if (line.text.ends_with('\r')) line.text.pop_back();
      return line;
    }
    if (out_buf_.size() >= kMaxCliLineBytes || (out_fd_ < 0 && !out_buf_.empty())) {
      Line line{Line::Kind::Text, std::move(out_buf_)};
      out_buf_.clear();
      if (line.text.ends_with('\r')) line.text.pop_back();
      return line;
    }
    if (out_fd_ < 0) return {Line::Kind::End, {}};
    if (stop.stop_requested()) return {Line::Kind::Stopped, {}};
    if (Clock::now() >= deadline) return {Line::Kind::TimedOut, {}};
    // Lines handed over no longer count against the bound: a long stream
    // keeps flowing as long as each piece is read.
    out_kept_ = out_buf_.size();
    pump(until(deadline));
  }
}

std::expected<CliExit, CliChild::Step> CliChild::wait(Clock::time_point deadline, const std::stop_token& stop) {
  while (!reaped_) {
    int status = 0;
    const pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == pid_) {
      reaped_ = true;
      if (WIFEXITED(status)) exit_.code = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) exit_.signal = WTERMSIG(status);
      break;
    }
    if (got < 0 && errno != EINTR) return std::unexpected(Step::Failed);
    if (stop.stop_requested()) return std::unexpected(Step::Stopped);
    if (Clock::now() >= deadline) return std::unexpected(Step::TimedOut);
    pump(until(deadline));
  }
  return exit_;
}

bool CliChild::drain(Clock::time_point until_time, const std::stop_token& stop) {
  while (outputs_open()) {
    if (stop.stop_requested() || Clock::now() >= until_time) return false;
    pump(until(until_time));
  }
  return true;
}

void CliChild::read_stderr_for(std::size_t limit, Clock::time_point until_time) {
  const std::size_t start = err_buf_.size();
  while (err_fd_ >= 0 && err_buf_.size() - start < limit && Clock::now() < until_time) pump(until(until_time));
}

std::string CliChild::take_stdout() {
  std::string out = std::move(out_buf_);
  out_buf_.clear();
  return out;
}

std::expected<CliOutput, CliProcessError> run_cli_to_end(CliCommand command, std::optional<std::string_view> input,
                                                         std::chrono::seconds timeout, const std::stop_token& stop) {
  using Kind = CliProcessError::Kind;
  if (input) command.stdin_mode = CliStdin::Pipe;
  auto spawned = CliChild::spawn(command);
  if (!spawned) return std::unexpected(CliProcessError{Kind::Spawn, spawned.error()});
  CliChild child = std::move(*spawned);
  const Clock::time_point deadline = Clock::now() + timeout;
  const auto given_up = [&](CliChild::Step step, std::string error) {
    child.kill_on_timeout();
    if (step == CliChild::Step::TimedOut) return CliProcessError{Kind::TimedOut, {}};
    if (step == CliChild::Step::Stopped) return CliProcessError{Kind::Cancelled, {}};
    return CliProcessError{Kind::Io, std::move(error)};
  };
  if (input) {
    auto written = child.write_input(*input, deadline, stop);
    if (written.step != CliChild::Step::Done) return std::unexpected(given_up(written.step, written.error));
  }
  auto exit = child.wait(deadline, stop);
  if (!exit) return std::unexpected(given_up(exit.error(), std::strerror(errno)));
  // A descendant still holding a pipe open would keep it from closing: give
  // it the drain window, then end the group so the pipes close.
  const Clock::time_point window = std::min(deadline, Clock::now() + kCliDrainWindow);
  if (!child.drain(window, stop)) {
    child.kill_process_group();
    if (stop.stop_requested()) return std::unexpected(CliProcessError{Kind::Cancelled, {}});
    if (!child.drain(deadline, stop)) {
      if (stop.stop_requested()) return std::unexpected(CliProcessError{Kind::Cancelled, {}});
      return std::unexpected(CliProcessError{Kind::TimedOut, {}});
    }
  }
  CliOutput output;
  output.exit = *exit;
  output.stdout_bytes = child.take_stdout();
  output.stderr_bytes = child.stderr_text();
  return output;
}

LlmError timeout_error_with_partial(std::uint64_t timeout_secs, std::string_view what, std::string partial) {
  LlmError::TimedOut error;
  error.inactivity_secs = timeout_secs;
  error.last_activity = "waiting for " + std::string(what) + " subprocess";
  error.partial_output_len = partial.size();
  if (!partial.empty()) error.partial_output = std::make_shared<const std::string>(std::move(partial));
  return error;
}

std::string lossy_text(std::string_view bytes) { return core::utf8_repaired(bytes); }

}  // namespace corvexa::llm::cli
