// The daemon keeps serving while it is loaded: /api/health latency (p50 and
// p99 over loopback keep-alive requests) while 64 turns wait on a provider
// that never answers (the few the model-call limit lets out at the
// provider, the rest for a permit), beside the same requests with no turn in flight; and
// the daemon's resident memory with 1,000 idle connections and with 1,000
// chat sockets open, beside its resident memory idle. Each loaded figure is
// reported with its bare figure and the ratio of the two.

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "loaded_daemon.h"
#include "process_probe.h"
#include "runtime/model_call/model_call_permits.h"
#include "support/daemon_process.h"
#include "support/fake_openai_server.h"
#include "support/ws_client.h"

namespace {

using corvexa::testing::DaemonProcess;
using corvexa::testing::FakeOpenAiServer;
using corvexa::testing::WsClient;

constexpr int kWaitingTurns = 64;
constexpr int kHealthSamples = 2000;
constexpr int kOpenConnections = 1000;

using corvexa::bench::health_round_trip;
using corvexa::bench::proc_status_field;

double rss_mib(pid_t pid) { return proc_status_field(pid, "VmRSS:") / 1024; }

// This process needs a descriptor per connection it holds open.
void raise_own_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

struct Latency {
  double p50_us = 0;
  double p99_us = 0;
};

Latency health_latency(std::uint16_t port) {
  const int fd = corvexa::testing::connect_loopback(port);
  std::vector<double> samples;
  std::string buffer;
  for (int i = 0; i < kHealthSamples && fd >= 0; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!health_round_trip(fd, buffer)) break;
    samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  if (fd >= 0) ::close(fd);
  if (samples.empty()) return {};
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

using corvexa::bench::LoadedDaemon;

void BM_HealthLatencyWhileTurnsWait(benchmark::State& state) {
  FakeOpenAiServer provider;
  for (int i = 0; i < kWaitingTurns; ++i) {
    FakeOpenAiServer::Reply never = FakeOpenAiServer::json_reply(200, FakeOpenAiServer::chat_completion("late"));
    never.delay_before_head = std::chrono::hours(1);
    provider.enqueue(std::move(never));
  }
  LoadedDaemon loaded;
  if (!loaded.start(provider, "", kWaitingTurns)) {
    state.SkipWithError("daemon did not serve");
    return;
  }
  Latency bare;
  Latency busy;
  std::vector<int> turns;
  for (auto _ : state) {
    bare = health_latency(loaded.port);
    const std::string body = R"({"message":"Wait for me"})";
    for (int i = 0; i < kWaitingTurns; ++i) {
      const std::string request = "POST /api/agents/" + loaded.radurs[i] +
                                  "/message HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                  "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      const int fd = corvexa::testing::connect_loopback(loaded.port);
      if (fd >= 0) (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      turns.push_back(fd);
    }
    // The daemon lets a few model calls out at once; the other turns wait
    // for a permit. Either way all 64 hold their handlers.
    if (!provider.wait_for_requests(corvexa::runtime::model_call::kLlmConcurrency, std::chrono::seconds(60))) {
      state.SkipWithError("the turns did not reach the provider");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    state.counters["turns_at_provider"] = static_cast<double>(provider.requests().size());
    busy = health_latency(loaded.port);
  }
  state.counters["p50_us_no_turns"] = bare.p50_us;
  state.counters["p99_us_no_turns"] = bare.p99_us;
  state.counters["p50_us_64_turns"] = busy.p50_us;
  state.counters["p99_us_64_turns"] = busy.p99_us;
  state.counters["p99_ratio"] = bare.p99_us > 0 ? busy.p99_us / bare.p99_us : 0;
  for (const int fd : turns) {
    if (fd >= 0) ::close(fd);
  }
  loaded.daemon->stop(SIGTERM);
}
BENCHMARK(BM_HealthLatencyWhileTurnsWait)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ResidentMemoryWithOpenConnections(benchmark::State& state) {
  raise_own_descriptor_limit();
  FakeOpenAiServer provider;
  LoadedDaemon loaded;
  if (!loaded.start(provider, "[rate_limit]\nmax_ws_per_ip = " + std::to_string(kOpenConnections * 2) + "\n", 1)) {
    state.SkipWithError("daemon did not serve");
    return;
  }
  double idle = 0;
  double connections = 0;
  double sockets = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    idle = rss_mib(loaded.daemon->pid());
    state.counters["threads_idle"] = proc_status_field(loaded.daemon->pid(), "Threads:");
    // Keep-alive connections, idle after one request each.
    std::vector<int> held;
    std::string buffer;
    for (int i = 0; i < kOpenConnections; ++i) {
      const int fd = corvexa::testing::connect_loopback(loaded.port);
      if (fd < 0 || !health_round_trip(fd, buffer)) break;
      held.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    connections = rss_mib(loaded.daemon->pid());
    state.counters["idle_connections_open"] = static_cast<double>(held.size());
    for (const int fd : held) ::close(fd);
    // Chat sockets, greeted and idle.
    std::vector<std::unique_ptr<WsClient>> open;
    for (int i = 0; i < kOpenConnections; ++i) {
      auto client = std::make_unique<WsClient>(loaded.port, "/api/agents/" + loaded.radurs.front() + "/ws");
      if (!client->open() || !client->read_text()) break;
      open.push_back(std::move(client));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    sockets = rss_mib(loaded.daemon->pid());
    state.counters["chat_sockets_open"] = static_cast<double>(open.size());
    state.counters["threads_with_chat_sockets"] = proc_status_field(loaded.daemon->pid(), "Threads:");
  }
  state.counters["rss_MiB_idle"] = idle;
  state.counters["rss_MiB_1000_connections"] = connections;
  state.counters["rss_MiB_1000_chat_sockets"] = sockets;
  state.counters["connections_ratio"] = idle > 0 ? connections / idle : 0;
  state.counters["chat_sockets_ratio"] = idle > 0 ? sockets / idle : 0;
  loaded.daemon->stop(SIGTERM);
}
BENCHMARK(BM_ResidentMemoryWithOpenConnections)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
