// "Worst case" group for hostile input from outside, whose cost must grow
// linearly: a JSON object of many keys, a reply of many think blocks, an SSE
// body of one oversized line fed in small reads, and a damaged stored history.
// Each runs at two sizes (doubling the input should double the time) beside a
// bare baseline over the same bytes (BM_BareScan: one memchr pass).
// Route bodies of many keys run at three sizes, each beside the bare JSON
// reader over the same text, with the ratio of the two as a counter.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "api/http/json_body.h"
#include "api/http/message.h"
#include "api/middleware/request_guards.h"
#include "core/serde/json_value.h"
#include "core/serde/serde.h"
#include "llm/openai/stream_state.h"
#include "llm/openai/think_filter.h"
#include "types/message/message.h"

namespace {

using corvexa::llm::StreamEvent;
using corvexa::llm::openai::DefaultCompatPolicy;
using corvexa::llm::openai::StreamEventSink;
using corvexa::llm::openai::StreamState;

std::string json_object(std::int64_t keys) {
  std::string out = "{";
  for (std::int64_t i = 0; i < keys; ++i) out += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  return out + "}";
}

// `keys` members "k0" ... in one object, or in objects of at most
// `per_object` members each, the values of one outer object.
std::string split_json_object(std::int64_t keys, std::int64_t per_object) {
  std::string out = "{";
  for (std::int64_t first = 0; first < keys; first += per_object) {
    if (first > 0) out += ',';
    out += "\"o" + std::to_string(first) + "\":{";
    for (std::int64_t i = first; i < std::min(keys, first + per_object); ++i) {
      out += (i > first ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    }
    out += '}';
  }
  return out + "}";
}

std::string think_blocks(std::int64_t blocks) {
  std::string out;
  for (std::int64_t i = 0; i < blocks; ++i) out += "a<think>r</think>b ";
  return out;
}

std::string sse_long_line(std::int64_t bytes) { return "data: " + std::string(static_cast<std::size_t>(bytes), 'x'); }

// A stored history of ~1 KB messages whose array header is damaged to claim
// 2^32 - 1 elements and whose tail is cut off.
std::string damaged_history(std::int64_t bytes) {
  std::vector<corvexa::types::Message> messages(static_cast<std::size_t>(bytes / 1024),
                                                corvexa::types::Message::user(std::string(1000, 'm')));
  const auto blob = corvexa::serde::to_msgpack(messages);
  std::string out = "\xdd\xff\xff\xff\xff";
  const std::size_t header = blob[0] == 0xdc ? 3 : 5;
  out.append(reinterpret_cast<const char*>(blob.data()) + header, blob.size() - header - 100);
  return out;
}

void report(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}

void BM_BareScan(benchmark::State& state) {
  const std::string bytes(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) benchmark::DoNotOptimize(std::memchr(bytes.data(), '\n', bytes.size()));
  report(state, bytes.size());
}
BENCHMARK(BM_BareScan)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMicrosecond);

void BM_WorstCaseJsonObjectKeys(benchmark::State& state) {
  const std::string text = json_object(state.range(0));
  for (auto _ : state) {
    auto value = corvexa::serde::parse_json_value(text);
    if (!value) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(value);
  }
  report(state, text.size());
}
BENCHMARK(BM_WorstCaseJsonObjectKeys)->Arg(40'000)->Arg(80'000)->Unit(benchmark::kMillisecond);

template <class F>
double millis_of(F&& work) {
  const auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(work());
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A route body of range(0) keys as the sign-in, agent patch and session
// routes receive it: range(1) == 0 puts them in one object, which the body
// guard refuses (wider than kMaxJsonObjectMembers); 1 spreads them over
// objects of 4,000, which the guard lets through to the route's reader.
// Counters: the guard alone, the guard and the route's reader into the tree
// the handlers use (what the daemon does with the body), and the bare reader
// (parse_json into a value tree) over the same text; each ratio is over the
// bare reader, so it stays flat as the keys double when the work is linear.
void BM_WorstCaseRouteBodyKeys(benchmark::State& state) {
  const bool split = state.range(1) != 0;
  corvexa::api::HttpRequest request;
  request.method = "PATCH";
  request.headers.set("content-type", "application/json");
  request.body = split ? split_json_object(state.range(0), 4'000) : json_object(state.range(0));
  // The fastest of the iterations, for each.
  double bare = std::numeric_limits<double>::infinity();
  double guard = bare;
  double route = bare;
  for (auto _ : state) {
    bare = std::min(bare, millis_of([&] { return corvexa::serde::parse_json(request.body).has_value(); }));
    guard = std::min(guard, millis_of([&] { return corvexa::api::json_depth_refusal(request).has_value(); }));
    route = std::min(route, millis_of([&] {
      if (corvexa::api::json_depth_refusal(request)) return false;
      return corvexa::api::read_json_tree(request).has_value();
    }));
  }
  if (split == corvexa::api::json_depth_refusal(request).has_value()) {
    state.SkipWithError(split ? "the guard refused objects within its limit" : "the guard let a wide object through");
  }
  state.counters["bare_reader_ms"] = bare;
  state.counters["guard_ms"] = guard;
  state.counters["route_ms"] = route;
  state.counters["guard_ratio"] = bare > 0 ? guard / bare : 0;
  state.counters["route_ratio"] = bare > 0 ? route / bare : 0;
  report(state, request.body.size());
}
BENCHMARK(BM_WorstCaseRouteBodyKeys)
    ->ArgsProduct({{20'000, 40'000, 80'000}, {0, 1}})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

void BM_WorstCaseThinkBlocks(benchmark::State& state) {
  const std::string text = think_blocks(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(corvexa::llm::openai::extract_think_tags(text));
  report(state, text.size());
}
BENCHMARK(BM_WorstCaseThinkBlocks)->Arg(20'000)->Arg(40'000)->Unit(benchmark::kMillisecond);

struct NullSink final : StreamEventSink {
  bool send(StreamEvent) override { return true; }
};

// The line is cut at the named maximum: both sizes stop at the same point
// with the line-too-long error.
void BM_WorstCaseSseLongLine(benchmark::State& state) {
  const std::string body = sse_long_line(state.range(0));
  DefaultCompatPolicy policy;
  for (auto _ : state) {
    StreamState stream;
    NullSink sink;
    bool failed = false;
    for (std::size_t at = 0; at < body.size() && !failed; at += 512) {
      failed = !corvexa::llm::openai::feed_sse_chunk(std::string_view(body).substr(at, 512), stream, policy, sink);
    }
    if (!failed) state.SkipWithError("a line past the limit was accepted");
  }
  report(state, body.size());
}
BENCHMARK(BM_WorstCaseSseLongLine)->Arg(16 << 20)->Arg(32 << 20)->Unit(benchmark::kMillisecond);

void BM_WorstCaseDamagedHistory(benchmark::State& state) {
  const std::string blob = damaged_history(state.range(0));
  for (auto _ : state) {
    auto messages = corvexa::serde::from_msgpack<std::vector<corvexa::types::Message>>(blob);
    if (messages) state.SkipWithError("a damaged history decoded");
    benchmark::DoNotOptimize(messages);
  }
  report(state, blob.size());
}
BENCHMARK(BM_WorstCaseDamagedHistory)->Arg(10 << 20)->Arg(20 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
