// What a native driver costs per streamed reply, against reading the same
// body raw. A scripted provider on loopback streams a long reply (the
// Anthropic events, Gemini's "alt=sse" chunks, Ollama's lines); each sample
// times one driver stream() call that parses every event and forwards it to a
// drained channel, and one plain HTTP read of the identical body that only
// counts its bytes. The counters give both medians and their ratio.

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/http/http_client.h"
#include "core/sync.h"
#include "llm/anthropic/anthropic_driver.h"
#include "llm/gemini/gemini_driver.h"
#include "llm/ollama/ollama_driver.h"
#include "support/fake_anthropic_server.h"
#include "support/fake_gemini_server.h"
#include "support/fake_ollama_server.h"

namespace {

namespace llm = corvexa::llm;
namespace testing = corvexa::testing;
using Clock = std::chrono::steady_clock;

// Sample pairs per provider: each pair is one driver run and one raw read, taken back to back so
// both meet much the same machine load.
constexpr int kSamples = 20;
constexpr int kWords = 2000;

std::string long_text() {
  std::string text;
  for (int i = 0; i < kWords; ++i) text += "word" + std::to_string(i) + " ";
  return text;
}

// One provider: its fake, the wire of one long reply, the driver and the
// raw request of the same reply.
struct Provider {
  std::string name;
  // Declared before the driver, so it is destroyed after it: members go in reverse order, and the
  // driver never outlives the server it was pointed at.
  std::unique_ptr<testing::FakeOpenAiServer> server;
  std::string wire;
  std::string content_type;
  std::shared_ptr<llm::LlmDriver> driver;
  std::string stream_path;
};

llm::CompletionRequest request(std::string model) {
  llm::CompletionRequest r;
  r.model = std::move(model);
  r.sampling.max_tokens = 4096;
  r.messages = std::vector<corvexa::types::Message>{corvexa::types::Message::user("Talk.")};
  return r;
}

// Ollama's reply cut into one line per word, as the server sends it.
std::string ollama_wire() {
  // Each JSON object is dumped without inner line breaks, so the newline added after it is the
  // only separator between records.
  std::string out;
  for (int i = 0; i < kWords; ++i) {
    out += corvexa::Json{{"message", {{"role", "assistant"}, {"content", "word" + std::to_string(i) + " "}}}, {"done", false}}
               .dump() +
           "\n";
  }
  return out + R"({"done":true,"done_reason":"stop","prompt_eval_count":3,"eval_count":2000})" + "\n";
}

// Anthropic's events with one delta per word.
std::string anthropic_wire() {
  // The text block is opened at index 0 before the first delta, because the deltas below refer to
  // their block by that index.
  std::string out = "event: message_start\ndata: {\"message\":{\"usage\":{\"input_tokens\":3}}}\n\n"
                    "event: content_block_start\ndata: {\"index\":0,\"content_block\":{\"type\":\"text\"}}\n\n";
  for (int i = 0; i < kWords; ++i) {
    out += "event: content_block_delta\ndata: " +
           corvexa::Json{{"index", 0}, {"delta", {{"type", "text_delta"}, {"text", "word" + std::to_string(i) + " "}}}}.dump() +
           "\n\n";
  }
  return out + "event: content_block_stop\ndata: {\"index\":0}\n\n"
               "event: message_delta\ndata: {\"delta\":{\"stop_reason\":\"end_turn\"},\"usage\":{\"output_tokens\":2000}}\n\n";
}

std::string gemini_wire() {
  std::string out;
  for (int i = 0; i < kWords; ++i) {
    // The extra brace level around the content and text pairs turns "candidates" and "parts" into
    // arrays of one object each.
    out += "data: " +
           corvexa::Json{{"candidates", {{{"content", {{"role", "model"}, {"parts", {{{"text", "word" + std::to_string(i) + " "}}}}}}}}}}
               .dump() +
           "\r\n\r\n";
  }
  return out;
}

// The order of the entries is the benchmark's argument: 0, 1 and 2 pick from this vector.
std::vector<Provider> providers() {
  std::vector<Provider> out;
  {
    auto server = std::make_unique<testing::FakeAnthropicServer>();
    llm::anthropic::AnthropicOptions options;
    options.api_key = "bench";
    options.base_url = server->root_url();
    // With retries on, a failed call could take the reply queued for the next request and count
    // the extra wait as driver time.
    options.max_retries = 0;
    out.push_back({"anthropic", nullptr, anthropic_wire(), "text/event-stream",
                   llm::anthropic::AnthropicDriver::create(options), "/v1/messages"});
    // Moving the pointer leaves the server object where it is, so the URL given to the driver
    // above still holds.
    out.back().server = std::move(server);
  }
  {
    auto server = std::make_unique<testing::FakeGeminiServer>();
    llm::gemini::GeminiOptions options;
    options.api_key = "bench";
    options.base_url = server->root_url();
    options.max_retries = 0;
    out.push_back({"gemini", nullptr, gemini_wire(), "text/event-stream", llm::gemini::GeminiDriver::create(options),
                   "/v1beta/models/bench:streamGenerateContent?alt=sse"});
    out.back().server = std::move(server);
  }
  {
    auto server = std::make_unique<testing::FakeOllamaServer>();
    llm::ollama::OllamaOptions options;
    options.base_url = server->root_url();
    out.push_back({"ollama", nullptr, ollama_wire(), "application/x-ndjson", llm::ollama::OllamaDriver::create(options),
                   "/api/chat"});
    out.back().server = std::move(server);
  }
  return out;
}

// Queues one reply for one request, so it has to run before each timed call. The cut ignores event
// boundaries: a wire of 10000 bytes goes out as 4096, 4096 and 1808, and an event may span two
// pieces.
void enqueue(Provider& p) {
  testing::ScriptedReply reply;
  reply.headers = {{"Content-Type", p.content_type}};
  reply.chunked = true;
  // A chunk per 4 KiB, as a server flushes a long reply.
  for (std::size_t at = 0; at < p.wire.size(); at += 4096) reply.body.push_back({p.wire.substr(at, 4096)});
  p.server->enqueue(std::move(reply));
}

// Takes a copy because it sorts. With an even count it returns the upper middle value: for 20
// samples, index 10, the eleventh smallest.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Microseconds for one run, or -1 if it failed, a value no real duration can take. The clock stops
// after `run` has returned, so destroying its locals is counted too.
double timed(const std::function<bool()>& run) {
  const auto start = Clock::now();
  if (!run()) return -1;
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

void BM_NativeStreamBesideRawBody(benchmark::State& state) {
  auto all = providers();
  Provider& p = all[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(p.name);
  const corvexa::core::http::HttpClient raw_client;
  std::vector<double> driver_us;
  std::vector<double> raw_us;
  for (auto _ : state) {
    for (int i = 0; i < kSamples; ++i) {
      // Queued outside the timed part, so cutting the wire into pieces is not measured.
      enqueue(p);
      const double through_driver = timed([&] {
        auto [tx, rx] = corvexa::core::bounded_channel<llm::StreamEvent>(256);
        // The reply has 2000 words and the channel 256 slots, so it must be emptied while stream()
        // is still running.
        std::thread drain([&rx] {
          while (rx.receive()) {
          }
        });
        // The sender is moved in so that none stays in this scope; a live one could keep receive()
        // waiting and the join below from returning.
        auto result = p.driver->stream(request("bench"), std::move(tx));
        drain.join();
        // Each word takes at least six bytes with its space, so a full reply clears 2000 * 5 =
        // 10000; the whole text is 16890 bytes.
        return result.has_value() && result->text().size() > static_cast<std::size_t>(kWords) * 5;
      });
      enqueue(p);
      const double raw = timed([&] {
        corvexa::core::http::Request req;
        req.method = corvexa::core::http::Method::Post;
        req.url = static_cast<testing::FakeAnthropicServer&>(*p.server).root_url() + p.stream_path;
        req.headers = {{"content-type", "application/json"}};
        req.body = "{}";
        std::size_t bytes = 0;
        corvexa::core::http::StreamHandler handler;
        handler.on_chunk = [&bytes](std::string_view chunk) {
          bytes += chunk.size();
          return true;
        };
        auto head = raw_client.send_streaming(req, handler);
        // The sizes agree only when the body arrived whole and with the chunk framing already
        // removed.
        return head.has_value() && bytes == p.wire.size();
      });
      // One failed sample ends this provider's run before the counters are set, so no median comes
      // from a partial set.
      if (through_driver < 0 || raw < 0) {
        state.SkipWithError("a reply did not arrive whole");
        return;
      }
      driver_us.push_back(through_driver);
      raw_us.push_back(raw);
    }
  }
  const double d = median(driver_us);
  const double r = median(raw_us);
  state.counters["driver_p50_us"] = d;
  state.counters["raw_body_p50_us"] = r;
  // A ratio of the two medians, not a median of the ratios per pair; 0 stands for no usable raw
  // time.
  state.counters["ratio"] = r > 0 ? d / r : 0;
}
// DenseRange includes both ends, giving one run per provider; a fourth provider needs a wider
// range. One iteration is enough as the body loops over its own samples, and real time is used
// because the drain thread's work lies outside the main thread's CPU time.
BENCHMARK(BM_NativeStreamBesideRawBody)->DenseRange(0, 2)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
