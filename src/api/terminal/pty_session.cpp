#include "api/terminal/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>
#include <vector>

#include "api/terminal/tmux_controller.h"
#include "core/env.h"
#include "core/log.h"

namespace corvexa::api::terminal {

namespace {

using core::log::Level;
using Clock = std::chrono::steady_clock;

// A wait far enough to mean "until something happens"; condition waits are
// given finite deadlines.
constexpr std::chrono::hours kLongWait{1};

std::string os_error(std::string_view what, int code) { return std::string(what) + ": " + ::strerror(code); }

std::filesystem::path home_or_tmp() {
  const auto home = core::env_get("HOME");
  return home && !home->empty() ? std::filesystem::path(*home) : std::filesystem::path("/tmp");
}

// A child the session gave up on is reaped whenever it ends, so it never
// lingers as a zombie.
void reap_later(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

PtyExit exit_of(int status) {
  if (WIFSIGNALED(status)) {
    const char* name = ::sigabbrev_np(WTERMSIG(status));
    return PtyExit{1, name ? std::optional<std::string>(std::string("SIG") + name) : std::nullopt};
  }
  return PtyExit{static_cast<std::uint32_t>(WIFEXITED(status) ? WEXITSTATUS(status) : 1), std::nullopt};
}

// Copies what the pseudo-terminal prints into `output` until the child's
// side closes, a read fails, the receiver goes, or `stop` is closed (the
// session is gone: a job the shell left running may hold the terminal open).
void pump_output(core::UniqueFd reader, core::UniqueFd stop, std::shared_ptr<PtyOutput> output, bool tmux_kind) {
  std::string buffer(kPtyChunkBytes, '\0');
  std::array<pollfd, 2> fds{pollfd{reader.get(), POLLIN, 0}, pollfd{stop.get(), POLLIN, 0}};
  while (true) {
    const int ready = ::poll(fds.data(), fds.size(), -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || fds[1].revents != 0) break;
    if (fds[0].revents == 0) continue;
    const ssize_t n = ::read(reader.get(), buffer.data(), buffer.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      // EIO is how Linux reports that the child's side has closed.
      if (errno != EIO)
        core::log::event(Level::Debug, tmux_kind ? "tmux PTY read error" : "PTY read error",
                         {{"error", ::strerror(errno)}});
      break;
    }
    if (n == 0) break;
    if (!output->send(buffer.substr(0, static_cast<std::size_t>(n)))) break;
  }
  output->finish();
}

}  // namespace

PtyOutput::Next PtyOutput::receive(std::string& chunk, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock held(lock_);
  if (!changed_.wait_until(held, deadline, [&] { return !chunks_.empty() || finished_ || receiver_gone_; }))
    return Next::Timeout;
  if (chunks_.empty()) return Next::Ended;
  chunk = std::move(chunks_.front());
  chunks_.pop_front();
  changed_.notify_all();
  return Next::Chunk;
}

void PtyOutput::close_receiver() {
  std::lock_guard held(lock_);
  receiver_gone_ = true;
  chunks_.clear();
  changed_.notify_all();
}

bool PtyOutput::send(std::string chunk) {
  std::unique_lock held(lock_);
  changed_.wait(held, [&] { return chunks_.size() < kPtyChannelChunks || receiver_gone_; });
  if (receiver_gone_) return false;
  chunks_.push_back(std::move(chunk));
  changed_.notify_all();
  return true;
}

void PtyOutput::finish() {
  std::lock_guard held(lock_);
  finished_ = true;
  changed_.notify_all();
}

std::expected<PtySession::Spawned, std::string> PtySession::spawn(const std::string& shell,
                                                                  const std::optional<std::filesystem::path>& cwd,
                                                                  std::uint16_t cols, std::uint16_t rows) {
  core::log::event(Level::Info, "spawning PTY shell", {{"shell", shell}});
  auto env = terminal_child_environment();
  env["TERM"] = "xterm-256color";
  return start(shell, {shell}, std::move(env), cwd ? *cwd : home_or_tmp(), cols, rows, false);
}

std::expected<PtySession::Spawned, std::string> PtySession::spawn_tmux_attached(const std::string& tmux,
                                                                                std::string_view session,
                                                                                std::uint16_t cols,
                                                                                std::uint16_t rows) {
  core::log::event(Level::Info, "spawning PTY attached to tmux", {{"tmux", tmux}, {"session", session}});
  std::string shown = std::filesystem::path(tmux).filename().string();
  if (shown.empty()) shown = std::string(kTmuxDefaultProgram);
  auto env = terminal_child_environment();
  env["TMUX"] = "";
  env["TERM"] = "xterm-256color";
  return start(std::move(shown),
               {tmux, "-L", std::string(kTmuxSocketLabel), "-f", "/dev/null", "attach", "-t", std::string(session)},
               std::move(env), home_or_tmp(), cols, rows, true);
}

std::expected<PtySession::Spawned, std::string> PtySession::start(std::string shown, std::vector<std::string> argv,
                                                                  std::map<std::string, std::string> env,
                                                                  const std::filesystem::path& cwd,
                                                                  std::uint16_t cols, std::uint16_t rows,
                                                                  bool tmux_kind) {
  // Everything the child needs is built before the fork: after it, only
  // async-signal-safe calls are allowed in a threaded process.
  std::vector<std::string> env_text;
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  const std::string dir = cwd.string();
  winsize size{};
  size.ws_col = cols == 0 ? kPtyDefaultCols : cols;
  size.ws_row = rows == 0 ? kPtyDefaultRows : rows;
  sigset_t none;
  sigemptyset(&none);

  int stop_pipe[2] = {-1, -1};
  if (::pipe2(stop_pipe, O_CLOEXEC) != 0) return std::unexpected(os_error("create PTY reader signal", errno));
  core::UniqueFd stop_read(stop_pipe[0]);
  core::UniqueFd stop_write(stop_pipe[1]);

  // The child reports a failed exec here; a successful one closes it.
  int exec_pipe[2] = {-1, -1};
  if (::pipe2(exec_pipe, O_CLOEXEC) != 0) return std::unexpected(os_error("create PTY exec report", errno));
  core::UniqueFd exec_read(exec_pipe[0]);
  core::UniqueFd exec_write(exec_pipe[1]);

  int master_fd = -1;
  const pid_t pid = ::forkpty(&master_fd, nullptr, nullptr, &size);
  if (pid < 0) return std::unexpected(os_error("open PTY", errno));
  if (pid == 0) {
    // The shell gets nothing of the daemon's but its terminal: no listening
    // socket, no database, no client connection.
    constexpr int kReportFd = STDERR_FILENO + 1;
    if (exec_write.get() != kReportFd) ::dup2(exec_write.get(), kReportFd);
    ::fcntl(kReportFd, F_SETFD, FD_CLOEXEC);
    ::closefrom(kReportFd + 1);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) ::signal(sig, SIG_DFL);
    if (::chdir(dir.c_str()) != 0) (void)::chdir("/tmp");
    ::execvpe(args[0], args.data(), envp.data());
    const int code = errno;
    (void)!::write(kReportFd, &code, sizeof code);
    ::_exit(127);
  }
  core::UniqueFd master(master_fd);
  exec_write.reset();
  int exec_error = 0;
  ssize_t reported = 0;
  while ((reported = ::read(exec_read.get(), &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  if (reported == static_cast<ssize_t>(sizeof exec_error)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(os_error("start " + argv.front(), exec_error));
  }
  ::fcntl(master.get(), F_SETFD, FD_CLOEXEC);
  // Writes poll with a limit instead of blocking on a child that reads
  // nothing; the reader polls too.
  ::fcntl(master.get(), F_SETFL, ::fcntl(master.get(), F_GETFL) | O_NONBLOCK);
  std::unique_ptr<PtySession> session(new PtySession(std::move(shown), std::move(master), pid, std::move(stop_write)));

  core::UniqueFd reader(::fcntl(session->master_.get(), F_DUPFD_CLOEXEC, 0));
  if (!reader.valid()) return std::unexpected(os_error("clone PTY reader", errno));
  auto output = std::make_shared<PtyOutput>();
  try {
    std::thread(pump_output, std::move(reader), std::move(stop_read), output, tmux_kind).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(std::string("start PTY reader: ") + error.what());
  }
  return Spawned{std::move(session), std::move(output)};
}

PtySession::~PtySession() {
  if (!exit_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0) reap_later(pid_);
  }
}

std::expected<void, std::string> PtySession::write(std::string_view bytes) {
  const auto deadline = Clock::now() + kPtyWriteLimit;
  while (!bytes.empty()) {
    const ssize_t n = ::write(master_.get(), bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return std::unexpected(os_error("PTY write", errno));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::unexpected(std::string("PTY write: the child reads no input"));
    pollfd fd{master_.get(), POLLOUT, 0};
    (void)::poll(&fd, 1, static_cast<int>(left.count()));
  }
  return {};
}

std::expected<void, std::string> PtySession::resize(std::uint16_t cols, std::uint16_t rows) {
  winsize size{};
  size.ws_col = cols;
  size.ws_row = rows;
  if (::ioctl(master_.get(), TIOCSWINSZ, &size) != 0) return std::unexpected(os_error("PTY resize", errno));
  return {};
}

std::expected<std::optional<PtyExit>, std::string> PtySession::try_wait() {
  if (exit_) return exit_;
  int status = 0;
  const pid_t got = ::waitpid(pid_, &status, WNOHANG);
  if (got == 0) return std::optional<PtyExit>{};
  if (got < 0) return std::unexpected(os_error("wait for the PTY child", errno));
  exit_ = exit_of(status);
  return exit_;
}

void PtySession::kill() {
  if (!exit_ && pid_ > 0) ::kill(pid_, SIGHUP);
}

void PtySession::force_kill() {
  if (!exit_ && pid_ > 0) ::kill(pid_, SIGKILL);
}

}  // namespace corvexa::api::terminal
