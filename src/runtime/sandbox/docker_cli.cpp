/*
 * Drives one docker client process from spawn to reap. run_docker finds the program on the child's
 * PATH, starts it, then loops: check the stop request, check the deadline, poll for at most one
 * slice, and read whichever stream is ready into its CappedOutput. Once both streams have ended,
 * it waits for the exit status under the same limits. Failures after the spawn kill and reap the
 * child before returning, and the output gathered so far is dropped.
 */
#include "runtime/sandbox/docker_cli.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <thread>

#include "core/env.h"
#include "core/utf8.h"
#include "runtime/mcp/stdio_launch.h"
#include "runtime/tools/process/child_process.h"

namespace corvexa::runtime::sandbox {
namespace {

using tools::process::ChildLaunch;
using tools::process::ChildProcess;
using Clock = std::chrono::steady_clock;

// How often a wait looks at the stop request.
constexpr std::chrono::milliseconds kStopPollSlice{100};

// The Docker client's own settings, passed on when the operator set them.
const std::vector<std::string>& docker_client_variables() {
  static const std::vector<std::string> names{"DOCKER_HOST", "DOCKER_CONTEXT", "DOCKER_CONFIG", "DOCKER_CERT_PATH",
                                              "DOCKER_TLS_VERIFY"};
  return names;
}

// With 250 ms left this gives 100, with 40 ms left 40, and past the deadline 0. The slice also
// keeps the count within an int when the deadline is time_point::max().
int poll_timeout_ms(Clock::time_point deadline) {
  const auto now = Clock::now();
  if (deadline <= now) return 0;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
  return static_cast<int>(std::min(left, kStopPollSlice).count());
}

std::unexpected<DockerRunError> failure(DockerRunError::Kind kind, std::string text = {}) {
  return std::unexpected(DockerRunError{kind, std::move(text)});
}

}  // namespace

// With a cap of 10 and 8 bytes already kept, a chunk of 5 adds 2 bytes to kept, 5 to total, and
// sets truncated.
void CappedOutput::take(std::string_view bytes, std::size_t cap) {
  const std::uint64_t room_total = std::numeric_limits<std::uint64_t>::max() - total;
  total += std::min<std::uint64_t>(bytes.size(), room_total);
  // A cap below what is already kept gives no room, where a plain unsigned subtraction would wrap
  // to a huge one.
  const std::size_t room = cap > kept.size() ? cap - kept.size() : 0;
  if (bytes.size() > room) truncated = true;
  kept.append(bytes.substr(0, std::min(room, bytes.size())));
}

std::string lossy_text(std::string_view bytes) { return core::utf8_repaired(bytes); }

std::expected<DockerRun, DockerRunError> run_docker(const std::vector<std::string>& args,
                                                    const DockerRunLimits& limits) {
  ChildLaunch launch;
  launch.args = args;
  launch.env = core::child_environment(docker_client_variables());
  // Looked up on the child's PATH, the live one (the daemon's process
  // environment is never changed after start).
  const auto path = launch.env.find("PATH");
  const auto program = mcp::find_on_path(kDockerProgram, path == launch.env.end() ? std::string() : path->second);
  if (!program) return failure(DockerRunError::Kind::StartFailed, mcp::format_spawn_error(kDockerProgram, ENOENT));
  launch.program = program->string();
  launch.separate_stderr = true;
  auto spawned = ChildProcess::spawn(launch);
  if (!spawned) return failure(DockerRunError::Kind::StartFailed, std::move(spawned.error()));
  ChildProcess& child = *spawned;

  DockerRun run;
  std::array<pollfd, 2> fds{{{child.output().get(), POLLIN, 0}, {child.error_output().get(), POLLIN, 0}}};
  std::array<CappedOutput*, 2> sinks{&run.out, &run.err};
  std::array<char, kReadChunkBytes> chunk{};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (limits.stop.stop_requested()) {
      child.kill_and_reap();
      return failure(DockerRunError::Kind::Stopped);
    }
    if (Clock::now() >= limits.deadline) {
      child.kill_and_reap();
      return failure(DockerRunError::Kind::TimedOut);
    }
    const int ready = ::poll(fds.data(), fds.size(), poll_timeout_ms(limits.deadline));
    if (ready < 0 && errno != EINTR) {
      const std::string reason = std::strerror(errno);
      child.kill_and_reap();
      return failure(DockerRunError::Kind::StdoutRead, reason);
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // A closed pipe may report only POLLHUP, so hangup and error also lead to a read, which then
      // returns the end of stream or the errno. Without them the loop would spin on a poll that
      // returns at once.
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = ::read(fds[i].fd, chunk.data(), chunk.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) {
        const std::string reason = std::strerror(errno);
        child.kill_and_reap();
        return failure(i == 0 ? DockerRunError::Kind::StdoutRead : DockerRunError::Kind::StderrRead, reason);
      }
      if (n == 0) {
        // poll skips negative descriptors, so the other stream is read on alone; the loop ends
        // when both are -1.
        fds[i].fd = -1;  // end of this stream
        continue;
      }
      sinks[i]->take(std::string_view(chunk.data(), static_cast<std::size_t>(n)), limits.output_cap);
    }
  }
  child.close_output();
  // Both outputs are closed; the program is ending.
  while (true) {
    // A child can close both outputs and keep running, so the exit is polled for every 5 ms with
    // the stop request and deadline still in force.
    if (auto code = child.try_reap()) {
      run.exit_code = child.term_signal() ? -1 : *code;
      return run;
    }
    if (limits.stop.stop_requested() || Clock::now() >= limits.deadline) {
      const bool stopped = limits.stop.stop_requested();
      child.kill_and_reap();
      return failure(stopped ? DockerRunError::Kind::Stopped : DockerRunError::Kind::TimedOut);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace corvexa::runtime::sandbox
