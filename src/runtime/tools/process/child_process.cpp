#include "runtime/tools/process/child_process.h"

#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "core/env.h"
#include "core/log.h"
#include "core/spawn_setup.h"
#include "core/text_cut.h"

namespace corvexa::runtime::tools::process {
namespace {

constexpr std::chrono::milliseconds kWaitSlice{50};
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kUtf8Slack = 4;

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::expected<ChildProcess, std::string> ChildProcess::spawn(const ChildLaunch& launch) {
  // The system takes these as C strings: a NUL inside would cut a value
  // short without a word, so such a launch is refused instead.
  const auto has_nul = [](std::string_view text) { return text.find('\0') != std::string_view::npos; };
  bool nul = has_nul(launch.program) || std::ranges::any_of(launch.args, has_nul);
  for (const auto& [name, value] : launch.env) nul = nul || has_nul(name) || has_nul(value);
  if (nul) return std::unexpected("cannot start '" + launch.program + "': an argument or variable holds a NUL character");
  std::array<int, 2> out{-1, -1};
  std::array<int, 2> in{-1, -1};
  if (pipe2(out.data(), O_CLOEXEC) != 0) return std::unexpected(std::string("cannot create pipe: ") + strerror(errno));
  core::UniqueFd out_read(out[0]);
  core::UniqueFd out_write(out[1]);
  core::UniqueFd in_read;
  core::UniqueFd in_write;
  core::UniqueFd err_read;
  core::UniqueFd err_write;
  if (launch.separate_stderr) {
    std::array<int, 2> err{-1, -1};
    if (pipe2(err.data(), O_CLOEXEC) != 0) return std::unexpected(std::string("cannot create pipe: ") + strerror(errno));
    err_read = core::UniqueFd(err[0]);
    err_write = core::UniqueFd(err[1]);
  }
  if (launch.with_stdin) {
    if (pipe2(in.data(), O_CLOEXEC) != 0) return std::unexpected(std::string("cannot create pipe: ") + strerror(errno));
    in_read = core::UniqueFd(in[0]);
    in_write = core::UniqueFd(in[1]);
  }

  core::SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions, out_write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, launch.separate_stderr ? err_write.get() : out_write.get(),
                                   STDERR_FILENO);
  if (launch.with_stdin) {
    posix_spawn_file_actions_adddup2(&setup.actions, in_read.get(), STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (!launch.cwd.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, launch.cwd.c_str());

  std::vector<std::string> argv_text;
  argv_text.push_back(launch.program);
  argv_text.insert(argv_text.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (const auto& [name, value] : launch.env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, launch.program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  if (rc != 0) return std::unexpected("cannot start '" + launch.program + "': " + strerror(rc));
  ChildProcess child;
  child.pid_ = pid;
  child.out_ = std::move(out_read);
  child.err_ = std::move(err_read);
  child.in_ = std::move(in_write);
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      in_(std::move(other.in_)),
      exit_code_(std::exchange(other.exit_code_, std::nullopt)),
      term_signal_(std::exchange(other.term_signal_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (pid_ > 0 && !exit_code_) kill_and_reap();
    pid_ = std::exchange(other.pid_, -1);
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
    in_ = std::move(other.in_);
    exit_code_ = std::exchange(other.exit_code_, std::nullopt);
    term_signal_ = std::exchange(other.term_signal_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !exit_code_) kill_and_reap();
}

void ChildProcess::kill_group() {
  if (pid_ > 0 && !exit_code_) ::kill(-pid_, SIGKILL);
}

std::optional<int> ChildProcess::try_reap() {
  if (exit_code_ || pid_ <= 0) return exit_code_;
  // Look without reaping first: while the child is unreaped its id cannot be
  // reused, so the group kill below reaches only what it left running.
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid_) {
    return std::nullopt;
  }
  ::kill(-pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  exit_code_ = exit_code_of(status);
  if (WIFSIGNALED(status)) term_signal_ = WTERMSIG(status);
  return exit_code_;
}

int ChildProcess::kill_and_reap() {
  if (exit_code_) return *exit_code_;
  kill_group();
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  exit_code_ = exit_code_of(status);
  if (WIFSIGNALED(status)) term_signal_ = WTERMSIG(status);
  return *exit_code_;
}

void kill_process_tree(pid_t pid, std::chrono::milliseconds grace) {
  if (pid <= 0) return;
  constexpr std::chrono::milliseconds kLongestGrace{60'000};
  grace = std::clamp(grace, std::chrono::milliseconds{0}, kLongestGrace);
  const bool is_leader = ::getpgid(pid) == pid;
  ::kill(is_leader ? -pid : pid, SIGTERM);
  if (grace.count() > 0) std::this_thread::sleep_for(grace);
  if (::kill(pid, 0) != 0) return;
  core::log::event(core::log::Level::Warn, "Process still alive after grace period, sending SIGKILL",
                   {{"pid", static_cast<std::int64_t>(pid)}, {"is_leader", is_leader}});
  if (is_leader) ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

std::map<std::string, std::string> sandbox_command(std::vector<std::string>& refused,
                                                   std::span<const std::string> allowed,
                                                   std::span<const std::string> passthrough) {
  std::map<std::string, std::string> env = core::child_environment();
  const auto pass = [&](std::span<const std::string> names, std::string_view warning) {
    for (const std::string& name : names) {
      if (core::is_reserved_env_name(name)) {
        core::log::event(core::log::Level::Warn, warning, {{"var", name}});
        refused.push_back(name);
        continue;
      }
      if (auto value = core::env_get(name)) env.insert_or_assign(name, std::move(*value));
    }
  };
  pass(allowed, "refusing to inject reserved daemon secret into sandboxed child (operator allowlist)");
  pass(passthrough, "refusing to inject reserved/secret env var into sandboxed child (untrusted passthrough)");
  return env;
}

bool is_program_not_found(std::string_view spawn_error) {
  return spawn_error.starts_with("cannot start '") && spawn_error.ends_with(std::strerror(ENOENT));
}

std::optional<int> wait_child_exit(ChildProcess& child, std::chrono::steady_clock::time_point deadline,
                                   const std::stop_token& stop) {
  while (true) {
    if (auto code = child.try_reap()) return code;
    if (std::chrono::steady_clock::now() >= deadline || stop.stop_requested()) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::expected<RunOutcome, std::string> run_child_to_end(const ChildLaunch& launch, const RunLimits& limits) {
  auto spawned = ChildProcess::spawn(launch);
  if (!spawned) return std::unexpected(spawned.error());
  ChildProcess child = std::move(*spawned);
  RunOutcome outcome;
  auto last_output = std::chrono::steady_clock::now();
  std::string chunk(kReadChunk, '\0');
  bool open = true;
  while (true) {
    const auto now = std::chrono::steady_clock::now();
    if (limits.stop.stop_requested()) {
      outcome.end = ChildEnd::Stopped;
      break;
    }
    if (now >= limits.deadline) {
      outcome.end = ChildEnd::TimedOut;
      break;
    }
    if (limits.idle_limit.count() > 0 && now - last_output >= limits.idle_limit) {
      outcome.end = ChildEnd::Idle;
      break;
    }
    if (!open) {
      // The pipe is closed; the child may still be finishing.
      if (auto code = child.try_reap()) {
        outcome.exit_code = code;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    pollfd pfd{child.output().get(), POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(kWaitSlice.count()));
    if (ready <= 0) continue;
    const ssize_t n = ::read(child.output().get(), chunk.data(), chunk.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      open = false;
      continue;
    }
    last_output = std::chrono::steady_clock::now();
    // A few bytes past the cap are kept so the final cut can end on a
    // character boundary.
    const std::size_t keep = limits.max_output_bytes + kUtf8Slack;
    const std::size_t take = std::min(keep - std::min(keep, outcome.output.size()), static_cast<std::size_t>(n));
    outcome.output.append(chunk.data(), take);
    if (take < static_cast<std::size_t>(n)) outcome.truncated = true;
  }
  if (!outcome.exit_code) child.kill_and_reap();
  if (outcome.truncated || outcome.output.size() > limits.max_output_bytes) {
    outcome.output = std::string(core::prefix_bytes(outcome.output, limits.max_output_bytes));
    outcome.truncated = true;
  }
  return outcome;
}

namespace {

constexpr int kExchangePollSliceMs = 50;
constexpr std::size_t kExchangeReadChunk = 16 * 1024;

// A pipe read to its end, keeping at most `cap` bytes.
struct Drain {
  int fd = -1;
  std::size_t cap = 0;
  std::string kept;
  bool open = true;
  bool truncated = false;

  void read_some(std::string& chunk) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      open = false;
      return;
    }
    const std::size_t room = cap - std::min(cap, kept.size());
    if (static_cast<std::size_t>(n) > room) truncated = true;
    kept.append(chunk.data(), std::min(room, static_cast<std::size_t>(n)));
  }
};

}  // namespace

ChildExchange exchange_with_child(ChildProcess& child, std::string_view input,
                                  std::chrono::steady_clock::time_point deadline, std::size_t stdout_cap,
                                  std::size_t stderr_cap, const std::stop_token& stop) {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &before);

  ChildExchange out;
  core::UniqueFd& in = child.input();
  if (in.valid()) ::fcntl(in.get(), F_SETFL, O_NONBLOCK);
  Drain stdout_drain{child.output().get(), stdout_cap, {}, child.output().valid()};
  Drain stderr_drain{child.error_output().get(), stderr_cap, {}, child.error_output().valid()};
  std::string chunk(kExchangeReadChunk, '\0');
  while (stdout_drain.open || stderr_drain.open) {
    if (stop.stop_requested()) {
      out.stopped = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      out.timed_out = true;
      break;
    }
    std::array<pollfd, 3> fds{};
    nfds_t count = 0;
    int in_slot = -1, out_slot = -1, err_slot = -1;
    if (in.valid()) {
      in_slot = static_cast<int>(count);
      fds[count++] = pollfd{in.get(), POLLOUT, 0};
    }
    if (stdout_drain.open) {
      out_slot = static_cast<int>(count);
      fds[count++] = pollfd{stdout_drain.fd, POLLIN, 0};
    }
    if (stderr_drain.open) {
      err_slot = static_cast<int>(count);
      fds[count++] = pollfd{stderr_drain.fd, POLLIN, 0};
    }
    if (::poll(fds.data(), count, kExchangePollSliceMs) <= 0) continue;
    if (in_slot >= 0 && fds[in_slot].revents != 0) {
      const ssize_t n = ::write(in.get(), input.data(), input.size());
      if (n > 0) input.remove_prefix(static_cast<std::size_t>(n));
      if (n < 0 && errno != EINTR && errno != EAGAIN) {
        if (errno != EPIPE) out.write_error = std::strerror(errno);
        input = {};
      }
      if (input.empty()) in = core::UniqueFd();  // closes the child's standard input
    }
    if (out_slot >= 0 && fds[out_slot].revents != 0) stdout_drain.read_some(chunk);
    if (err_slot >= 0 && fds[err_slot].revents != 0) stderr_drain.read_some(chunk);
  }
  in = core::UniqueFd();
  const timespec zero{0, 0};
  while (sigtimedwait(&pipe_only, nullptr, &zero) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  out.stdout_text = std::move(stdout_drain.kept);
  out.stdout_truncated = stdout_drain.truncated;
  out.stderr_text = std::move(stderr_drain.kept);
  return out;
}

}  // namespace corvexa::runtime::tools::process
