// The per-call cost of the loop guard (a check before the call and the
// outcome record after it) beside the bare hashing it cannot avoid: two
// SHA-256 digests of "name|input" and one of "name|input|result" with the
// input written as JSON. And the planning of one response of eight mixed
// calls into parallel groups beside normalising its five paths.

#include <benchmark/benchmark.h>

#include "core/digest.h"
#include "runtime/tools/batch_plan.h"
#include "runtime/turn/loop_guard.h"
#include "runtime/tools/workspace/path_overlap.h"

namespace {

using namespace corvexa;

constexpr int kCallsPerGuard = 25;  // below the circuit breaker

types::ToolCall call_for(int i) {
  return {"call_" + std::to_string(i), "file_read", Json{{"path", "/srv/project/src/module_" + std::to_string(i)}}};
}

void BM_LoopGuardPerCall(benchmark::State& state) {
  std::vector<types::ToolCall> calls;
  for (int i = 0; i < kCallsPerGuard; ++i) calls.push_back(call_for(i));
  runtime::turn::LoopGuard guard;
  int n = 0;
  for (auto _ : state) {
    if (n == kCallsPerGuard) {
      state.PauseTiming();
      guard = runtime::turn::LoopGuard();
      n = 0;
      state.ResumeTiming();
    }
    const types::ToolCall& call = calls[n++];
    benchmark::DoNotOptimize(guard.check(call.name, call.input));
    runtime::turn::ExecutedToolCall record;
    record.result.content = "fn main() { println!(\"hello\"); }";
    record.model_text = record.result.content;
    record.execution_secs = 0.001;
    guard.record_outcome(call, record);
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK(BM_LoopGuardPerCall);

void BM_BareHashesPerCall(benchmark::State& state) {
  std::vector<types::ToolCall> calls;
  for (int i = 0; i < kCallsPerGuard; ++i) calls.push_back(call_for(i));
  int n = 0;
  for (auto _ : state) {
    const types::ToolCall& call = calls[n++ % kCallsPerGuard];
    const std::string key = call.name + "|" + dump_json(call.input);
    benchmark::DoNotOptimize(core::sha256_hex(key));
    benchmark::DoNotOptimize(core::sha256_hex(key));
    benchmark::DoNotOptimize(core::sha256_hex(key + "|fn main() { println!(\"hello\"); }"));
  }
}
BENCHMARK(BM_BareHashesPerCall);

std::vector<types::ToolCall> mixed_response() {
  return {
      {"1", "file_read", Json{{"path", "/a/b.txt"}}},   {"2", "grep", Json{{"path", "/a"}}},
      {"3", "web_search", Json{{"query", "x"}}},         {"4", "file_write", Json{{"path", "/a/b.txt"}}},
      {"5", "file_write", Json{{"path", "/c/d.txt"}}},   {"6", "glob", Json{{"pattern", "/e/*.rs"}}},
      {"7", "shell_exec", Json{{"command", "make"}}},    {"8", "web_fetch", Json{{"url", "https://x"}}},
  };
}

void BM_PlanBatchOfEight(benchmark::State& state) {
  const auto calls = mixed_response();
  const std::vector<types::ToolDefinition> tools;
  const runtime::turn::ParallelToolsSettings settings{true, 4, {}, {}};
  for (auto _ : state) benchmark::DoNotOptimize(runtime::tools::plan_batch_with_mcp(calls, tools, settings));
}
BENCHMARK(BM_PlanBatchOfEight);

void BM_NormaliseFivePaths(benchmark::State& state) {
  const std::vector<std::string> paths = {"/a/b.txt", "/a", "/a/b.txt", "/c/d.txt", "/e/*.rs"};
  for (auto _ : state) {
    for (const auto& p : paths) benchmark::DoNotOptimize(runtime::tools::workspace::normalize_path(p));
  }
}
BENCHMARK(BM_NormaliseFivePaths);

}  // namespace

BENCHMARK_MAIN();
