// What the OpenAI-compatible endpoint adds to a streamed turn, beside the
// same turn over the agent's own streaming route, in the same run. The fake
// provider streams a long reply at once; for each sample: the time from the
// provider's last text piece leaving it to the end of the client's answer
// (the "[DONE]" of the OpenAI stream, the last event of the own route), and
// the reply chunks per second the client reads between its first and last
// chunk. Each figure of the endpoint is reported with the own route's figure
// and the ratio of the two.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "loaded_daemon.h"
#include "wire_request.h"
#include "support/fake_openai_server.h"
#include "support/http_wire.h"

namespace {

using corvexa::bench::LoadedDaemon;
using corvexa::bench::post;
using corvexa::testing::FakeOpenAiServer;
using Clock = std::chrono::steady_clock;

constexpr int kSamples = 30;
constexpr int kReplyChunks = 400;
// Provider calls a turn may make beyond its one completion (titles, memory).
constexpr int kRepliesPerTurn = 3;

// A long streamed reply whose last text piece stamps `sent` as it goes out;
// any other request (a title, say) gets a plain completion.
void enqueue_long_reply(FakeOpenAiServer& provider, std::shared_ptr<std::atomic<Clock::rep>> sent) {
  provider.enqueue_responder([sent](const corvexa::testing::RecordedRequest& request) {
    if (request.body.find(R"("stream":true)") == std::string::npos) {
      return FakeOpenAiServer::json_reply(200, FakeOpenAiServer::chat_completion("ok"));
    }
    std::vector<corvexa::Json> chunks;
    for (int i = 0; i < kReplyChunks; ++i) chunks.push_back(FakeOpenAiServer::text_chunk("word" + std::to_string(i) + " "));
    chunks.push_back(FakeOpenAiServer::finish_chunk("stop"));
    chunks.push_back(FakeOpenAiServer::usage_chunk(10, kReplyChunks));
    auto reply = FakeOpenAiServer::sse(chunks);
    reply.body[kReplyChunks - 1].hold = [sent] { sent->store(Clock::now().time_since_epoch().count()); };
    return reply;
  });
}

struct Sample {
  double end_after_last_piece_us = -1;
  double chunks_per_second = 0;
};

// Sends `request` on a fresh connection and reads the answer to its end
// (the server closes a streamed answer's connection), counting `chunk_marker`
// as it arrives.
Sample read_stream(std::uint16_t port, const std::string& request, std::string_view chunk_marker,
                   const std::atomic<Clock::rep>& sent) {
  Sample sample;
  const int fd = corvexa::testing::connect_loopback(port);
  if (fd < 0 || !corvexa::testing::write_all(fd, request)) {
    if (fd >= 0) ::close(fd);
    return sample;
  }
  std::string wire;
  std::size_t counted_to = 0;
  int chunks = 0;
  Clock::time_point first;
  Clock::time_point last;
  while (corvexa::testing::receive_some(fd, wire)) {
    for (std::size_t at = wire.find(chunk_marker, counted_to); at != std::string::npos;
         at = wire.find(chunk_marker, at + chunk_marker.size())) {
      if (chunks++ == 0) first = Clock::now();
      last = Clock::now();
      counted_to = at + chunk_marker.size();
    }
  }
  const auto ended = Clock::now();
  ::close(fd);
  if (chunks < kReplyChunks) return sample;
  sample.end_after_last_piece_us =
      std::chrono::duration<double, std::micro>(ended - Clock::time_point(Clock::duration(sent.load()))).count();
  const double span_s = std::chrono::duration<double>(last - first).count();
  sample.chunks_per_second = span_s > 0 ? (chunks - 1) / span_s : 0;
  return sample;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void BM_OpenAiStreamBesideOwnRoute(benchmark::State& state) {
  FakeOpenAiServer provider;
  LoadedDaemon loaded;
  if (!loaded.start(provider, "", 1)) {
    state.SkipWithError("daemon did not serve");
    return;
  }
  auto sent = std::make_shared<std::atomic<Clock::rep>>(0);
  const std::string openai = post("/v1/chat/completions",
                                  R"({"model":"bench-0","stream":true,"messages":[{"role":"user","content":"Talk."}]})");
  const std::string own = post("/api/agents/" + loaded.radurs.front() + "/message/stream", R"({"message":"Talk."})");
  std::vector<double> openai_end, own_end, openai_rate, own_rate;
  for (auto _ : state) {
    for (int i = 0; i < kSamples; ++i) {
      for (int r = 0; r < kRepliesPerTurn; ++r) enqueue_long_reply(provider, sent);
      const Sample through_openai = read_stream(loaded.port, openai, R"("content":")", *sent);
      for (int r = 0; r < kRepliesPerTurn; ++r) enqueue_long_reply(provider, sent);
      const Sample through_own = read_stream(loaded.port, own, "event: chunk", *sent);
      if (through_openai.end_after_last_piece_us < 0 || through_own.end_after_last_piece_us < 0) {
        state.SkipWithError(("a stream ended early, sample " + std::to_string(i)).c_str());
        break;
      }
      openai_end.push_back(through_openai.end_after_last_piece_us);
      own_end.push_back(through_own.end_after_last_piece_us);
      openai_rate.push_back(through_openai.chunks_per_second);
      own_rate.push_back(through_own.chunks_per_second);
    }
  }
  const double end = median(openai_end), end_own = median(own_end);
  const double rate = median(openai_rate), rate_own = median(own_rate);
  state.counters["done_after_last_piece_p50_us"] = end;
  state.counters["own_route_end_after_last_piece_p50_us"] = end_own;
  state.counters["ratio_end"] = end_own > 0 ? end / end_own : 0;
  state.counters["chunks_per_s_p50"] = rate;
  state.counters["own_route_chunks_per_s_p50"] = rate_own;
  state.counters["ratio_rate"] = rate_own > 0 ? rate / rate_own : 0;
  loaded.daemon->stop(SIGTERM);
}
BENCHMARK(BM_OpenAiStreamBesideOwnRoute)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
