// Reading a long chat-completions event stream (10,000 data chunks, as a
// provider sends a long answer token by token) into stream events, beside
// peers doing the least the same work needs: cutting the body into data lines
// and pulling the same fields out of each payload with simdjson On-Demand and
// with a RapidJSON Document. With --peers, ours, simdjson On-Demand and the
// bare line split run in turn (A B A B, see peer_runs.h) with minor page
// faults per run.

#include <benchmark/benchmark.h>

#include <rapidjson/document.h>
#include <simdjson.h>

#include <string>
#include <string_view>
#include <vector>

#include "llm/openai/stream_state.h"
#include "peer_runs.h"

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

// One whole body through our reader, as a driver reads it; false when the
// stream failed.
bool read_stream(const std::vector<std::string>& reads, const DefaultCompatPolicy& policy) {
  StreamState stream;
  CountingSink sink;
  for (const auto& r : reads) {
    if (!corvexa::llm::openai::feed_sse_chunk(r, stream, policy, sink)) return false;
  }
  benchmark::DoNotOptimize(sink.events);
  return true;
}

void BM_SseParse(benchmark::State& state) {
  const auto reads = stream_body(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (const auto& r : reads) bytes += r.size();
  DefaultCompatPolicy policy;
  for (auto _ : state) {
    if (!read_stream(reads, policy)) state.SkipWithError("stream failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.SetItemsProcessed(static_cast<std::int64_t>(kChunks) * state.iterations());
}
BENCHMARK(BM_SseParse)->Arg(1460)->Arg(16384)->Unit(benchmark::kMillisecond);

// What the peers gather from each payload: text, tool-call fragments, finish
// reason and token counts, so they cannot skip the fields we read.
struct Gathered {
  std::string text;
  std::string arguments;
  std::string finish;
  std::uint64_t tokens = 0;
};

std::string joined_body() {
  std::string body;
  for (const auto& r : stream_body(16384)) body += r;
  return body;
}

// Calls `payload` with each "data:" payload of `body` except [DONE].
template <typename F>
void each_payload(std::string_view body, F&& payload) {
  std::size_t at = 0;
  while (at < body.size()) {
    std::size_t nl = body.find('\n', at);
    if (nl == std::string_view::npos) nl = body.size();
    std::string_view line = body.substr(at, nl - at);
    at = nl + 1;
    if (!line.starts_with("data:")) continue;
    line.remove_prefix(5);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (line != "[DONE]") payload(line);
  }
}

void simdjson_delta(simdjson::ondemand::object delta, Gathered& out) {
  for (auto field : delta) {
    const std::string_view key = field.unescaped_key().value();
    if (key == "content") {
      std::string_view s;
      if (!field.value().get_string().get(s)) out.text += s;
    } else if (key == "tool_calls") {
      for (auto call : field.value().get_array()) {
        for (auto f : call.get_object()) {
          if (f.unescaped_key().value() != "function") continue;
          for (auto g : f.value().get_object()) {
            const std::string_view k = g.unescaped_key().value();
            std::string_view s;
            if ((k == "arguments" || k == "name") && !g.value().get_string().get(s)) out.arguments += s;
          }
        }
      }
    }
  }
}

// The peer's whole work on one body: the line split and the field
// extraction with simdjson On-Demand.
Gathered simdjson_stream(const simdjson::padded_string& padded, simdjson::ondemand::parser& parser) {
  Gathered out;
  each_payload(std::string_view(padded.data(), padded.size()), [&](std::string_view line) {
    const std::size_t room = padded.size() + simdjson::SIMDJSON_PADDING - (line.data() - padded.data());
    auto doc = parser.iterate(simdjson::padded_string_view(line.data(), line.size(), room));
    for (auto field : doc.get_object()) {
      const std::string_view key = field.unescaped_key().value();
      if (key == "choices") {
        for (auto choice : field.value().get_array()) {
          for (auto c : choice.get_object()) {
            const std::string_view ck = c.unescaped_key().value();
            std::string_view s;
            if (ck == "delta") {
              simdjson_delta(c.value().get_object(), out);
            } else if (ck == "finish_reason" && !c.value().get_string().get(s)) {
              out.finish = s;
            }
          }
        }
      } else if (key == "usage") {
        for (auto u : field.value().get_object()) {
          std::uint64_t n;
          if (!u.value().get_uint64().get(n)) out.tokens += n;
        }
      }
    }
  });
  return out;
}

void BM_SimdjsonOndemandSse(benchmark::State& state) {
  const std::string body = joined_body();
  const simdjson::padded_string padded(body);
  simdjson::ondemand::parser parser;
  for (auto _ : state) {
    Gathered out = simdjson_stream(padded, parser);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(body.size()) * state.iterations());
  state.SetItemsProcessed(static_cast<std::int64_t>(kChunks) * state.iterations());
}
BENCHMARK(BM_SimdjsonOndemandSse)->Unit(benchmark::kMillisecond);

const rapidjson::Value* rj_member(const rapidjson::Value& v, const char* key) {
  if (!v.IsObject()) return nullptr;
  auto it = v.FindMember(key);
  return it == v.MemberEnd() ? nullptr : &it->value;
}

void BM_RapidjsonDocumentSse(benchmark::State& state) {
  const std::string body = joined_body();
  for (auto _ : state) {
    Gathered out;
    each_payload(body, [&](std::string_view line) {
      rapidjson::Document doc;
      doc.Parse(line.data(), line.size());
      if (doc.HasParseError()) return;
      if (const auto* choices = rj_member(doc, "choices"); choices && choices->IsArray()) {
        for (const auto& choice : choices->GetArray()) {
          const auto* delta = rj_member(choice, "delta");
          if (!delta) continue;
          if (const auto* c = rj_member(*delta, "content"); c && c->IsString()) out.text.append(c->GetString(), c->GetStringLength());
          if (const auto* calls = rj_member(*delta, "tool_calls"); calls && calls->IsArray()) {
            for (const auto& call : calls->GetArray()) {
              const auto* fn = rj_member(call, "function");
              if (!fn) continue;
              for (const char* k : {"name", "arguments"})
                if (const auto* a = rj_member(*fn, k); a && a->IsString()) out.arguments.append(a->GetString(), a->GetStringLength());
            }
          }
          if (const auto* f = rj_member(choice, "finish_reason"); f && f->IsString()) out.finish = f->GetString();
        }
      }
      if (const auto* usage = rj_member(doc, "usage"); usage && usage->IsObject()) {
        for (const auto& m : usage->GetObject())
          if (m.value.IsUint64()) out.tokens += m.value.GetUint64();
      }
    });
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(body.size()) * state.iterations());
  state.SetItemsProcessed(static_cast<std::int64_t>(kChunks) * state.iterations());
}
BENCHMARK(BM_RapidjsonDocumentSse)->Unit(benchmark::kMillisecond);

// The interleaved comparison of --peers.
int run_peers() {
  using corvexa::bench::Contender;
  const auto reads_1460 = stream_body(1460);
  const auto reads_16k = stream_body(16384);
  const std::string body = joined_body();
  const simdjson::padded_string padded(body);
  simdjson::ondemand::parser parser;
  DefaultCompatPolicy policy;
  std::printf("body: %zu bytes, %d chunks\n", body.size(), kChunks);
  corvexa::bench::compare_interleaved(
      "SSE body into stream events",
      {
          Contender{"simdjson On-Demand split + fields", [&] { benchmark::DoNotOptimize(simdjson_stream(padded, parser)); }},
          Contender{"ours feed_sse_chunk, 16 KiB reads", [&] { benchmark::DoNotOptimize(read_stream(reads_16k, policy)); }},
          Contender{"ours feed_sse_chunk, 1,460-byte reads", [&] { benchmark::DoNotOptimize(read_stream(reads_1460, policy)); }},
          Contender{"bare line split", [&] {
                      std::size_t lines = 0;
                      each_payload(body, [&](std::string_view line) { lines += line.size(); });
                      benchmark::DoNotOptimize(lines);
                    }},
      });
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return corvexa::bench::peers_or_benchmarks(argc, argv, run_peers); }
