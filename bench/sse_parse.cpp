// Reading a long chat-completions event stream (10,000 data chunks, as a
// provider sends a long answer token by token) into stream events.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "llm/openai/stream_state.h"

namespace {

using corvexa::llm::openai::DefaultCompatPolicy;
using corvexa::llm::StreamEvent;
using corvexa::llm::openai::StreamEventSink;
using corvexa::llm::openai::StreamState;

constexpr int kChunks = 10'000;

struct CountingSink final : StreamEventSink {
  std::size_t events = 0;
  bool send(StreamEvent event) override {
    benchmark::DoNotOptimize(event);
    ++events;
    return true;
  }
};

// The body as it arrives: one SSE event per token, a tool call streamed in
// fragments at the end, then usage and [DONE]; cut into network reads of
// `read_size` bytes that fall anywhere, inside characters included.
std::vector<std::string> stream_body(std::size_t read_size) {
  std::string body;
  for (int i = 0; i < kChunks - 20; ++i)
    body += R"(data: {"id":"c","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"content":"tok\u00e9n )" +
            std::to_string(i) + R"( "},"finish_reason":null}]})" "\n\n";
  body += R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_1","function":{"name":"write_file","arguments":""}}]}}]})" "\n\n";
  for (int i = 0; i < 18; ++i)
    body += R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{\"k\":1}"}}]}}]})" "\n\n";
  body += R"(data: {"choices":[],"usage":{"prompt_tokens":1200,"completion_tokens":10000}})" "\n\ndata: [DONE]\n\n";
  std::vector<std::string> reads;
  for (std::size_t at = 0; at < body.size(); at += read_size) reads.push_back(body.substr(at, read_size));
  return reads;
}

void BM_SseParse(benchmark::State& state) {
  const auto reads = stream_body(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (const auto& r : reads) bytes += r.size();
  DefaultCompatPolicy policy;
  for (auto _ : state) {
    StreamState stream;
    CountingSink sink;
    for (const auto& r : reads) {
      if (!corvexa::llm::openai::feed_sse_chunk(r, stream, policy, sink)) state.SkipWithError("stream failed");
    }
    benchmark::DoNotOptimize(sink.events);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.SetItemsProcessed(static_cast<std::int64_t>(kChunks) * state.iterations());
}
BENCHMARK(BM_SseParse)->Arg(1460)->Arg(16384)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
