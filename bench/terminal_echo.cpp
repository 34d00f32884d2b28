// The web terminal's echo latency: one keystroke written to `cat` on a
// pseudo-terminal through the terminal's own session (its write with the
// stall limit, the reader thread, the bounded channel of chunks) until the
// line discipline's echo comes back out of the channel, beside the bare round
// trip of the same keystroke on a pseudo-terminal opened with forkpty and read
// straight from its master. Report the session's figure over the bare one as
// a ratio.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "api/terminal/pty_session.h"

namespace {

namespace terminal = corvexa::api::terminal;

constexpr auto kEchoLimit = std::chrono::seconds(5);
// A line holds at most 4,096 characters; the line is killed (^U) outside the
// timing well before that, and its erase echo drained.
constexpr int kKeysPerLine = 512;
constexpr auto kQuiet = std::chrono::milliseconds(20);

void BM_TerminalSessionEcho(benchmark::State& state) {
  auto spawned = terminal::PtySession::spawn("/bin/cat", std::nullopt, 80, 24);
  if (!spawned) {
    state.SkipWithError(spawned.error().c_str());
    return;
  }
  auto& [session, output] = *spawned;
  std::string chunk;
  int keys = 0;
  for (auto _ : state) {
    if (++keys == kKeysPerLine) {
      state.PauseTiming();
      (void)session->write("\x15");
      while (output->receive(chunk, std::chrono::steady_clock::now() + kQuiet) == terminal::PtyOutput::Next::Chunk) {
      }
      keys = 0;
      state.ResumeTiming();
    }
    if (!session->write("x")) {
      state.SkipWithError("write failed");
      break;
    }
    bool echoed = false;
    while (!echoed) {
      const auto next = output->receive(chunk, std::chrono::steady_clock::now() + kEchoLimit);
      if (next != terminal::PtyOutput::Next::Chunk) break;
      echoed = chunk.find('x') != std::string::npos;
    }
    if (!echoed) {
      state.SkipWithError("no echo");
      break;
    }
  }
  session->force_kill();
}
BENCHMARK(BM_TerminalSessionEcho)->Unit(benchmark::kMicrosecond);

void BM_BarePtyEcho(benchmark::State& state) {
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 24;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) {
    state.SkipWithError("forkpty failed");
    return;
  }
  if (pid == 0) {
    ::execl("/bin/cat", "cat", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  char buffer[4096];
  int keys = 0;
  for (auto _ : state) {
    if (++keys == kKeysPerLine) {
      state.PauseTiming();
      (void)!::write(master, "\x15", 1);
      pollfd quiet{master, POLLIN, 0};
      while (::poll(&quiet, 1, static_cast<int>(kQuiet.count())) == 1 && ::read(master, buffer, sizeof buffer) > 0) {
      }
      keys = 0;
      state.ResumeTiming();
    }
    if (::write(master, "x", 1) != 1) {
      state.SkipWithError("write failed");
      break;
    }
    bool echoed = false;
    while (!echoed) {
      pollfd ready{master, POLLIN, 0};
      if (::poll(&ready, 1, 5000) != 1) break;
      const ssize_t got = ::read(master, buffer, sizeof buffer);
      if (got <= 0) break;
      echoed = std::string_view(buffer, static_cast<std::size_t>(got)).find('x') != std::string_view::npos;
    }
    if (!echoed) {
      state.SkipWithError("no echo");
      break;
    }
  }
  ::kill(pid, SIGKILL);
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
}
BENCHMARK(BM_BarePtyEcho)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
