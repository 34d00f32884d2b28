// What the ChatGPT session driver costs per streamed reply, against reading
// the same event-stream body raw from the same fake endpoint on loopback.
// Each iteration reads the body once raw and once through the driver's
// stream (events into a channel a reader drains); the counter "ratio" is the
// driver's time over the raw read's (goal: under 1.5).

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/http/proxied_client.h"
#include "llm/chatgpt/chatgpt_driver.h"
#include "support/fake_openai_server.h"
#include "support/fake_session_endpoints.h"

namespace {

using corvexa::Json;
using corvexa::testing::FakeOpenAiServer;
using Clock = std::chrono::steady_clock;

constexpr int kDeltas = 400;

corvexa::testing::ScriptedReply long_reply() {
  std::vector<Json> events;
  for (int i = 0; i < kDeltas; ++i) {
    events.push_back({{"type", "response.output_text.delta"}, {"delta", "word" + std::to_string(i) + " "}});
  }
  events.push_back({{"type", "response.completed"}, {"response", {{"usage", {{"input_tokens", 10}}}}}});
  return corvexa::testing::responses_stream(events);
}

void BM_SessionStreamOverRawRead(benchmark::State& state) {
  FakeOpenAiServer server;
  const std::string root = "http://127.0.0.1:" + std::to_string(server.port());
  corvexa::llm::chatgpt::ChatGptDriver driver({"sess", root + "/backend-api", std::nullopt, false});
  const auto client = corvexa::core::http::proxied_client();
  double raw_total = 0;
  double driver_total = 0;
  for (auto _ : state) {
    server.enqueue(long_reply());
    corvexa::core::http::Request raw;
    raw.method = corvexa::core::http::Method::Post;
    raw.url = root + "/backend-api/codex/responses";
    raw.body = "{}";
    std::size_t bytes = 0;
    corvexa::core::http::StreamHandler handler;
    handler.on_chunk = [&](std::string_view chunk) {
      bytes += chunk.size();
      return true;
    };
    const auto raw_start = Clock::now();
    benchmark::DoNotOptimize(client->send_streaming(raw, handler));
    raw_total += std::chrono::duration<double>(Clock::now() - raw_start).count();

    server.enqueue(long_reply());
    corvexa::llm::CompletionRequest request;
    request.model = "gpt-5";
    auto [sender, receiver] = corvexa::core::bounded_channel<corvexa::llm::StreamEvent>(64);
    std::thread reader([&receiver] {
      while (receiver.receive()) {
      }
    });
    const auto driver_start = Clock::now();
    auto reply = driver.stream(std::move(request), std::move(sender));
    reader.join();
    driver_total += std::chrono::duration<double>(Clock::now() - driver_start).count();
    benchmark::DoNotOptimize(reply);
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["ratio"] = raw_total > 0 ? driver_total / raw_total : 0;
}

BENCHMARK(BM_SessionStreamOverRawRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
