// The whole daemon as a process: cold start of corvexa-daemon on an empty
// home until GET /api/health answers, its resident memory once idle, and
// /api/health requests per second from this (second) process over loopback.
// Each figure has a bare baseline beside it: starting a trivial program,
// that program's resident memory, and the same request loop against a
// minimal socket server that answers a fixed reply.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "process_probe.h"
#include "scratch_dir.h"
#include "support/daemon_process.h"

extern char** environ;

namespace {

using corvexa::testing::DaemonProcess;

using corvexa::bench::health_round_trip;

// The resident set of `pid` in KiB, from /proc.
double rss_kib(pid_t pid) { return corvexa::bench::proc_status_field(pid, "VmRSS:"); }

// The baseline server: accepts on a loopback port and answers every request
// on a connection with the same fixed reply, one thread per connection.
class FixedReplyServer {
 public:
  FixedReplyServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(listen_fd_, 128);
    socklen_t len = sizeof sa;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    acceptor_ = std::thread([this] {
      while (true) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        workers_.emplace_back([fd] { serve(fd); });
      }
    });
  }
  ~FixedReplyServer() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    acceptor_.join();
    for (auto& worker : workers_) worker.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  static void serve(int fd) {
    static constexpr std::string_view reply =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 15\r\n\r\n{\"status\":\"ok\"}";
    std::string pending;
    char chunk[4096];
    while (true) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      pending.append(chunk, static_cast<std::size_t>(n));
      std::size_t end;
      while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
        pending.erase(0, end + 4);
        if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) <= 0) break;
      }
    }
    ::close(fd);
  }

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

void BM_DaemonColdStart(benchmark::State& state) {
  for (auto _ : state) {
    corvexa::bench::ScratchDir home;
    DaemonProcess daemon(CORVEXA_DAEMON_PATH, home.path());
    if (!daemon.wait_until_serving()) state.SkipWithError("daemon did not serve");
    state.PauseTiming();
    daemon.stop(SIGTERM);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DaemonColdStart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// Baseline: start a trivial program and wait for it.
void BM_TrivialProcessStart(benchmark::State& state) {
  for (auto _ : state) {
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
    posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ);
    int status = 0;
    waitpid(pid, &status, 0);
  }
}
BENCHMARK(BM_TrivialProcessStart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

void BM_DaemonIdleMemory(benchmark::State& state) {
  corvexa::bench::ScratchDir home;
  DaemonProcess daemon(CORVEXA_DAEMON_PATH, home.path());
  if (!daemon.wait_until_serving()) state.SkipWithError("daemon did not serve");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  double kib = 0;
  for (auto _ : state) kib = rss_kib(daemon.pid());
  state.counters["rss_MiB"] = kib / 1024;
  daemon.stop(SIGTERM);
}
BENCHMARK(BM_DaemonIdleMemory)->Iterations(1);

// Baseline: the resident memory of a sleeping trivial program.
void BM_TrivialProcessMemory(benchmark::State& state) {
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("5"), nullptr};
  posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  double kib = 0;
  for (auto _ : state) kib = rss_kib(pid);
  state.counters["rss_MiB"] = kib / 1024;
  ::kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
}
BENCHMARK(BM_TrivialProcessMemory)->Iterations(1);

// Requests per second with `threads` client connections, each doing
// keep-alive round trips for about two seconds.
void run_clients(benchmark::State& state, std::uint16_t port) {
  const int clients = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::atomic<std::int64_t> done{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
      threads.emplace_back([&] {
        const int fd = corvexa::testing::connect_loopback(port);
        std::string buffer;
        std::int64_t count = 0;
        while (fd >= 0 && !stop.load(std::memory_order_relaxed) && health_round_trip(fd, buffer)) ++count;
        if (fd >= 0) ::close(fd);
        done += count;
      });
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    stop = true;
    for (auto& thread : threads) thread.join();
    state.SetIterationTime(2.0);
    state.counters["requests_per_s"] = static_cast<double>(done.load()) / 2.0;
  }
}

void BM_DaemonHealthRequests(benchmark::State& state) {
  corvexa::bench::ScratchDir home;
  DaemonProcess daemon(CORVEXA_DAEMON_PATH, home.path());
  const auto port = daemon.wait_until_serving();
  if (!port) {
    state.SkipWithError("daemon did not serve");
    return;
  }
  run_clients(state, *port);
  daemon.stop(SIGTERM);
}
BENCHMARK(BM_DaemonHealthRequests)->Arg(1)->Arg(8)->Arg(32)->UseManualTime()->Iterations(1);

void BM_FixedReplyServerRequests(benchmark::State& state) {
  FixedReplyServer server;
  run_clients(state, server.port());
}
BENCHMARK(BM_FixedReplyServerRequests)->Arg(1)->Arg(8)->Arg(32)->UseManualTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
