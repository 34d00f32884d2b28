// What a turn costs the daemon, beside the bare work it has to do. With a
// loopback fake provider that answers at once: one agent's sequential
// blocking messages (turn latency p50/p99, the daemon's CPU time per turn),
// and 8 and 32 agents sending at once (turns per second). Beside them, in the
// same run: the provider's round trip alone from the same client (one
// connection, and 32 at once), one INSERT of a turn's two message rows and one
// commit on a database opened as the daemon opens its own. The kernel alone
// with an in-process driver that answers at once gives the turn without HTTP
// and without a provider (one agent, and 32 agents on 32 threads). A
// streamed message: the time from the provider's first piece leaving it to
// the first SSE chunk reaching the client, beside the same piece read from
// the provider directly. One session's turn 1,000 beside its turn 10. Each
// figure is reported with its bare figure and the ratio of the two.

#include <sys/resource.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "kernel/boot/boot.h"
#include "kernel/corvexa_kernel.h"
#include "instant_driver.h"
#include "loaded_daemon.h"
#include "wire_request.h"
#include "memory/db/database.h"
#include "process_probe.h"
#include "scratch_dir.h"
#include "support/daemon_process.h"
#include "support/fake_openai_server.h"
#include "support/http_wire.h"

namespace {

namespace kernel = corvexa::kernel;
namespace types = corvexa::types;
using corvexa::bench::LoadedDaemon;
using corvexa::bench::post;
using corvexa::bench::InstantDriver;
using corvexa::bench::ScratchDir;
using corvexa::testing::FakeOpenAiServer;
using Clock = std::chrono::steady_clock;

constexpr int kSequentialTurns = 300;
constexpr int kTurnsPerAgent = 40;
constexpr int kBareSamples = 300;
constexpr int kMaxAgents = 32;
// Provider calls a turn may make beyond its one completion (titles, memory):
// replies are scripted with this much room so the script never runs out.
constexpr int kRepliesPerTurn = 3;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Percentiles {
  double p50_us = 0;
  double p99_us = 0;
};

Percentiles percentiles(std::vector<double> samples) {
  if (samples.empty()) return {};
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

std::string turn_request(const std::string& radur) {
  return post("/api/agents/" + radur + "/message", R"({"message":"Say ok."})");
}

void script_replies(FakeOpenAiServer& provider, int count) {
  for (int i = 0; i < count; ++i) provider.enqueue_chat("ok");
}

// `count` round trips of `request` on one keep-alive connection; each
// sample is one whole answer. Empty when the connection failed.
std::vector<double> timed_round_trips(std::uint16_t port, const std::string& request, int count) {
  const int fd = corvexa::testing::connect_loopback(port);
  std::vector<double> samples;
  std::string buffer;
  for (int i = 0; i < count && fd >= 0; ++i) {
    const auto start = Clock::now();
    if (!corvexa::bench::http_round_trip(fd, request, buffer) || !buffer.starts_with("HTTP/1.1 200")) break;
    samples.push_back(micros(Clock::now() - start));
  }
  if (fd >= 0) ::close(fd);
  return samples;
}

// `clients` threads, each sending `per_client` requests on its own
// connection (client i sends requests[i]); answers the completed requests
// per second and the latencies of all of them.
struct Throughput {
  double per_second = 0;
  std::vector<double> samples;
};

Throughput parallel_round_trips(std::uint16_t port, const std::vector<std::string>& requests, int per_client) {
  std::vector<std::vector<double>> per_thread(requests.size());
  const auto start = Clock::now();
  {
    std::vector<std::jthread> clients;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      clients.emplace_back([&, i] { per_thread[i] = timed_round_trips(port, requests[i], per_client); });
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  Throughput out;
  for (auto& samples : per_thread) out.samples.insert(out.samples.end(), samples.begin(), samples.end());
  out.per_second = seconds > 0 ? static_cast<double>(out.samples.size()) / seconds : 0;
  return out;
}

std::string provider_request() {
  return post("/v1/chat/completions",
              R"({"model":"gpt-4o","messages":[{"role":"user","content":"Say ok."}],"stream":false})");
}

// The bare database work of a turn: its two new message rows inserted in one
// transaction and the commit, on a connection opened as the daemon opens its
// own (the same pragmas), in the same folder the daemon's home is in.
struct BareDatabase {
  Percentiles insert;
  Percentiles commit;
};

BareDatabase bare_database() {
  ScratchDir dir;
  auto connection = corvexa::memory::open_db_connection(dir.path() / "bare.db");
  if (!connection) return {};
  (void)connection->execute_batch(
      "CREATE TABLE messages (id INTEGER PRIMARY KEY, session_id TEXT NOT NULL, seq INTEGER NOT NULL, "
      "role TEXT NOT NULL, content BLOB NOT NULL);");
  auto insert = connection->prepare("INSERT INTO messages (session_id, seq, role, content) VALUES (?1, ?2, ?3, ?4)");
  auto begin = connection->prepare("BEGIN IMMEDIATE");
  auto commit = connection->prepare("COMMIT");
  if (!insert || !begin || !commit) return {};
  const std::string session = "3f1c2a9e-0d4b-4e8a-9c71-5b2e6f0a1d34";
  std::vector<double> inserts;
  std::vector<double> commits;
  for (int i = 0; i < kBareSamples; ++i) {
    (void)begin->run();
    const auto start = Clock::now();
    for (const char* role : {"user", "assistant"}) {
      (void)insert->bind_all(session, static_cast<std::int64_t>(2 * i), role, std::string_view("Say ok."));
      (void)insert->run();
    }
    const auto inserted = Clock::now();
    (void)commit->run();
    commits.push_back(micros(Clock::now() - inserted));
    inserts.push_back(micros(inserted - start));
  }
  return {percentiles(inserts), percentiles(commits)};
}

void report_bare(benchmark::State& state, double provider_p50_us, const BareDatabase& db) {
  state.counters["bare_provider_p50_us"] = provider_p50_us;
  state.counters["bare_insert_p50_us"] = db.insert.p50_us;
  state.counters["bare_commit_p50_us"] = db.commit.p50_us;
}

// One agent, sequential blocking messages through the daemon.
void BM_DaemonTurnSequential(benchmark::State& state) {
  FakeOpenAiServer provider;
  script_replies(provider, kBareSamples + kSequentialTurns * kRepliesPerTurn + 10);
  LoadedDaemon loaded;
  if (!loaded.start(provider, "", 1)) {
    state.SkipWithError("daemon did not serve");
    return;
  }
  const std::string request = turn_request(loaded.radurs.front());
  // Warm: the first turn opens the session and the provider connection.
  (void)timed_round_trips(loaded.port, request, 3);
  Percentiles turn;
  Percentiles provider_alone;
  double cpu_ms_per_turn = 0;
  std::size_t calls_before = 0;
  std::size_t calls_after = 0;
  for (auto _ : state) {
    provider_alone = percentiles(timed_round_trips(provider.port(), provider_request(), kBareSamples));
    calls_before = provider.requests().size();
    const double cpu_before = corvexa::bench::process_cpu_ms(loaded.daemon->pid());
    const auto samples = timed_round_trips(loaded.port, request, kSequentialTurns);
    const double cpu_after = corvexa::bench::process_cpu_ms(loaded.daemon->pid());
    calls_after = provider.requests().size();
    if (samples.size() != static_cast<std::size_t>(kSequentialTurns)) state.SkipWithError("a turn failed");
    turn = percentiles(samples);
    cpu_ms_per_turn = samples.empty() ? 0 : (cpu_after - cpu_before) / static_cast<double>(samples.size());
  }
  const BareDatabase db = bare_database();
  report_bare(state, provider_alone.p50_us, db);
  state.counters["turn_p50_us"] = turn.p50_us;
  state.counters["turn_p99_us"] = turn.p99_us;
  state.counters["overhead_p50_us"] = turn.p50_us - provider_alone.p50_us;
  state.counters["daemon_cpu_us_per_turn"] = cpu_ms_per_turn * 1000;
  state.counters["provider_calls_per_turn"] =
      static_cast<double>(calls_after - calls_before) / static_cast<double>(kSequentialTurns);
  const double bare_db = db.insert.p50_us + db.commit.p50_us;
  state.counters["ratio_turn_to_provider"] = provider_alone.p50_us > 0 ? turn.p50_us / provider_alone.p50_us : 0;
  state.counters["ratio_overhead_to_insert_commit"] =
      bare_db > 0 ? (turn.p50_us - provider_alone.p50_us) / bare_db : 0;
  state.counters["ratio_cpu_to_insert_commit"] = bare_db > 0 ? cpu_ms_per_turn * 1000 / bare_db : 0;
  loaded.daemon->stop(SIGTERM);
}
BENCHMARK(BM_DaemonTurnSequential)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// `agents` agents, one client each, all sending at once.
void BM_DaemonTurnsParallel(benchmark::State& state) {
  const int agents = static_cast<int>(state.range(0));
  FakeOpenAiServer provider;
  script_replies(provider, kMaxAgents * kBareSamples / 4 + agents * (kTurnsPerAgent + 2) * kRepliesPerTurn);
  LoadedDaemon loaded;
  if (!loaded.start(provider, "", agents)) {
    state.SkipWithError("daemon did not serve");
    return;
  }
  std::vector<std::string> requests;
  for (const auto& radur : loaded.radurs) requests.push_back(turn_request(radur));
  (void)parallel_round_trips(loaded.port, requests, 1);
  Throughput turns;
  Throughput provider_alone;
  double cpu_ms_per_turn = 0;
  for (auto _ : state) {
    provider_alone = parallel_round_trips(provider.port(),
                                          std::vector<std::string>(kMaxAgents, provider_request()), kBareSamples / 4);
    const double cpu_before = corvexa::bench::process_cpu_ms(loaded.daemon->pid());
    turns = parallel_round_trips(loaded.port, requests, kTurnsPerAgent);
    const double cpu_after = corvexa::bench::process_cpu_ms(loaded.daemon->pid());
    if (turns.samples.size() != static_cast<std::size_t>(agents * kTurnsPerAgent)) {
      state.SkipWithError("a turn failed");
    }
    cpu_ms_per_turn =
        turns.samples.empty() ? 0 : (cpu_after - cpu_before) / static_cast<double>(turns.samples.size());
  }
  state.counters["turns_per_s"] = turns.per_second;
  state.counters["turn_p50_us"] = percentiles(turns.samples).p50_us;
  state.counters["daemon_cpu_us_per_turn"] = cpu_ms_per_turn * 1000;
  state.counters["bare_provider_requests_per_s_32"] = provider_alone.per_second;
  state.counters["ratio_turns_to_provider"] =
      provider_alone.per_second > 0 ? turns.per_second / provider_alone.per_second : 0;
  loaded.daemon->stop(SIGTERM);
}
BENCHMARK(BM_DaemonTurnsParallel)->Arg(8)->Arg(kMaxAgents)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

constexpr int kStreamSamples = 50;

// Answers a streamed request with a stream whose first piece stamps `sent`
// as it goes out, and any other request (a compaction's summary, say) with a
// plain completion.
void enqueue_stamped(FakeOpenAiServer& provider, std::shared_ptr<std::atomic<Clock::rep>> sent) {
  provider.enqueue_responder([sent](const corvexa::testing::RecordedRequest& request) {
    if (request.body.find(R"("stream":true)") == std::string::npos) {
      return FakeOpenAiServer::json_reply(200, FakeOpenAiServer::chat_completion("ok"));
    }
    auto reply = FakeOpenAiServer::sse({FakeOpenAiServer::text_chunk("ok"), FakeOpenAiServer::finish_chunk("stop"),
                                        FakeOpenAiServer::usage_chunk(10, 2)});
    reply.body[0].hold = [sent] { sent->store(Clock::now().time_since_epoch().count()); };
    return reply;
  });
}

// Sends `request` on a fresh connection and reads until `marker` arrives:
// the time from the last stamp to then, in microseconds, or a negative value
// when the marker never came. The rest of the answer is read to its end.
double first_piece_us(std::uint16_t port, const std::string& request, std::string_view marker,
                      const std::atomic<Clock::rep>& sent) {
  const int fd = corvexa::testing::connect_loopback(port);
  if (fd < 0) return -1;
  if (!corvexa::testing::write_all(fd, request)) {
    ::close(fd);
    return -1;
  }
  std::string wire;
  while (wire.find(marker) == std::string::npos && corvexa::testing::receive_some(fd, wire)) {
  }
  const auto arrived = Clock::now();
  const bool seen = wire.find(marker) != std::string::npos;
  while (corvexa::testing::receive_some(fd, wire)) {
  }
  ::close(fd);
  if (!seen) return -1;
  return micros(arrived - Clock::time_point(Clock::duration(sent.load())));
}

// A streamed message: from the provider's first piece to the client's first
// SSE chunk, beside the same piece read from the provider directly.
void BM_StreamFirstChunk(benchmark::State& state) {
  FakeOpenAiServer provider;
  LoadedDaemon loaded;
  if (!loaded.start(provider, "", 1)) {
    state.SkipWithError("daemon did not serve");
    return;
  }
  auto sent = std::make_shared<std::atomic<Clock::rep>>(0);
  const std::string through_daemon =
      post("/api/agents/" + loaded.radurs.front() + "/message/stream", R"({"message":"Say ok."})");
  std::string direct = post("/v1/chat/completions",
                            R"({"model":"gpt-4o","messages":[{"role":"user","content":"Say ok."}],"stream":true})");
  direct.insert(direct.find("\r\n\r\n"), "\r\nConnection: close");
  std::vector<double> daemon_samples;
  std::vector<double> bare_samples;
  for (auto _ : state) {
    for (int i = 0; i < kStreamSamples; ++i) {
      enqueue_stamped(provider, sent);
      const double bare = first_piece_us(provider.port(), direct, R"("content":"ok")", *sent);
      // Room for the other calls a turn may make (a compaction now and then).
      for (int extra = 0; extra < kRepliesPerTurn; ++extra) enqueue_stamped(provider, sent);
      const double through = first_piece_us(loaded.port, through_daemon, "event: chunk", *sent);
      if (bare < 0 || through < 0) {
        state.SkipWithError(("a stream ended without its first piece, sample " + std::to_string(i)).c_str());
        break;
      }
      bare_samples.push_back(bare);
      daemon_samples.push_back(through);
    }
  }
  const Percentiles through = percentiles(daemon_samples);
  const Percentiles bare = percentiles(bare_samples);
  state.counters["first_chunk_p50_us"] = through.p50_us;
  state.counters["first_chunk_p99_us"] = through.p99_us;
  state.counters["bare_provider_first_piece_p50_us"] = bare.p50_us;
  state.counters["ratio_p50"] = bare.p50_us > 0 ? through.p50_us / bare.p50_us : 0;
  loaded.daemon->stop(SIGTERM);
}
BENCHMARK(BM_StreamFirstChunk)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

double own_cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The kernel in this process with a driver that answers at once: `agents`
// agents, one thread each, each sending turns into its one session. No HTTP,
// no provider: what is left is the kernel's and the store's own work.
void BM_KernelTurnInProcess(benchmark::State& state) {
  const int agents = static_cast<int>(state.range(0));
  ScratchDir home;
  const auto k = corvexa::bench::boot_with_instant_driver(state, home.path());
  if (!k) return;
  std::vector<types::RadurId> ids;
  for (int i = 0; i < agents; ++i) {
    types::RadurManifest m;
    m.name = "bench-" + std::to_string(i);
    auto id = k->spawn_radur(m);
    if (!id) {
      state.SkipWithError("spawn");
      return;
    }
    ids.push_back(*id);
  }
  std::atomic<int> failed{0};
  const auto run = [&](int turns) {
    std::vector<std::vector<double>> per_agent(ids.size());
    {
      std::vector<std::jthread> senders;
      for (std::size_t i = 0; i < ids.size(); ++i) {
        senders.emplace_back([&, i] {
          for (int t = 0; t < turns; ++t) {
            const auto start = Clock::now();
            if (!k->send_message_full(ids[i], "Say ok.", kernel::SendOptions{})) ++failed;
            per_agent[i].push_back(micros(Clock::now() - start));
          }
        });
      }
    }
    std::vector<double> all;
    for (auto& samples : per_agent) all.insert(all.end(), samples.begin(), samples.end());
    return all;
  };
  (void)run(2);
  const int turns = agents == 1 ? kSequentialTurns : kTurnsPerAgent;
  std::vector<double> samples;
  double cpu_ms = 0;
  double seconds = 0;
  for (auto _ : state) {
    const double cpu_before = own_cpu_ms();
    const auto start = Clock::now();
    samples = run(turns);
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    cpu_ms = own_cpu_ms() - cpu_before;
  }
  if (failed.load() > 0) state.SkipWithError("a turn failed");
  const BareDatabase db = bare_database();
  const double per_turn_us = samples.empty() ? 0 : cpu_ms * 1000 / static_cast<double>(samples.size());
  state.counters["turn_p50_us"] = percentiles(samples).p50_us;
  state.counters["turns_per_s"] = seconds > 0 ? static_cast<double>(samples.size()) / seconds : 0;
  state.counters["cpu_us_per_turn"] = per_turn_us;
  state.counters["bare_insert_p50_us"] = db.insert.p50_us;
  state.counters["bare_commit_p50_us"] = db.commit.p50_us;
  const double bare_db = db.insert.p50_us + db.commit.p50_us;
  state.counters["ratio_cpu_to_insert_commit"] = bare_db > 0 ? per_turn_us / bare_db : 0;
  k->shutdown();
}
BENCHMARK(BM_KernelTurnInProcess)->Arg(1)->Arg(kMaxAgents)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

constexpr int kLongSessionTurns = 1000;
// Turns timed around each of the two lengths compared.
constexpr int kLengthWindow = 10;

// One agent's one session, in this process with the instant driver: the
// turns around turn 10 beside the turns around turn 1,000 of the same
// session (p50 of each window), and the ratio of the two. What grows with
// the session shows as a ratio above 1.
void BM_KernelTurnSessionLength(benchmark::State& state) {
  ScratchDir home;
  const auto k = corvexa::bench::boot_with_instant_driver(state, home.path());
  if (!k) return;
  types::RadurManifest m;
  m.name = "bench-long";
  auto id = k->spawn_radur(m);
  if (!id) {
    state.SkipWithError("spawn");
    return;
  }
  std::vector<double> early;
  std::vector<double> late;
  int failed = 0;
  for (auto _ : state) {
    for (int t = 1; t <= kLongSessionTurns; ++t) {
      const auto start = Clock::now();
      if (!k->send_message_full(*id, "Say ok.", kernel::SendOptions{})) ++failed;
      const double us = micros(Clock::now() - start);
      if (t > 10 - kLengthWindow / 2 && t <= 10 + kLengthWindow / 2) early.push_back(us);
      if (t > kLongSessionTurns - kLengthWindow) late.push_back(us);
    }
  }
  if (failed > 0) state.SkipWithError("a turn failed");
  const double at_10 = percentiles(early).p50_us;
  const double at_1000 = percentiles(late).p50_us;
  state.counters["turn_10_p50_us"] = at_10;
  state.counters["turn_1000_p50_us"] = at_1000;
  state.counters["ratio_1000_to_10"] = at_10 > 0 ? at_1000 / at_10 : 0;
  k->shutdown();
}
BENCHMARK(BM_KernelTurnSessionLength)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
