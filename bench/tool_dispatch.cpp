// One tool call through the gate and the dispatch (name normalisation, the
// agent's capability allow-list, the name look-up and the handler's entry),
// against the bare floor of the same work: a hash-map look-up of the name
// and a call through a function pointer. The handler chosen answers at its
// first check ("task_status" without "task_id"), so the handler's own work
// does not hide the dispatch's. BM_DispatchOverBare reports the ratio.

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "core/json.h"
#include "per_call.h"
#include "runtime/tools/gate/tool_gate.h"

namespace {

using namespace corvexa;

constexpr int kCalls = 20'000;

runtime::tools::gate::GateRequest gated_call() {
  runtime::tools::gate::GateRequest request;
  request.tool_use_id = "call-1";
  request.tool_name = "task_status";
  request.input = Json::object();
  // A restricted agent: the allow-list is searched like any real agent's.
  request.context.allowed_tools = std::vector<std::string>{"file_read", "file_write", "shell_exec", "task_*"};
  request.context.caller_radur_id = "5f0c1a2e-9a41-4f4e-8d55-0c1d2e3f4a5b";
  return request;
}

types::ToolResult gate_once(const runtime::tools::gate::GateRequest& request) {
  return runtime::tools::gate::execute_tool(request);
}

// The floor: find the handler by name, call it with the input.
using BareHandler = std::string (*)(const Json&);
std::string bare_handler(const Json& input) {
  return input.contains("task_id") ? std::string("ok") : std::string("Missing required parameter 'task_id'");
}

const std::unordered_map<std::string, BareHandler>& bare_table() {
  static const std::unordered_map<std::string, BareHandler> table = [] {
    std::unordered_map<std::string, BareHandler> t;
    for (const char* name : {"file_read", "file_write", "file_list", "shell_exec", "task_post", "task_claim",
                             "task_complete", "task_list", "task_status", "radur_send", "radur_list"}) {
      t.emplace(name, &bare_handler);
    }
    return t;
  }();
  return table;
}

std::string bare_once(const std::string& name, const Json& input) {
  const auto it = bare_table().find(name);
  return it == bare_table().end() ? std::string() : it->second(input);
}

void BM_DispatchToolCall(benchmark::State& state) {
  const auto request = gated_call();
  for (auto _ : state) benchmark::DoNotOptimize(gate_once(request));
}
BENCHMARK(BM_DispatchToolCall);

void BM_BareHashMapCall(benchmark::State& state) {
  const std::string name = "task_status";
  const Json input = Json::object();
  for (auto _ : state) benchmark::DoNotOptimize(bare_once(name, input));
}
BENCHMARK(BM_BareHashMapCall);

void BM_DispatchOverBare(benchmark::State& state) {
  const auto request = gated_call();
  const std::string name = "task_status";
  const Json input = Json::object();
  double ratio = 0;
  for (auto _ : state) {
    const double gated = bench::nanos_per_call([&] { return gate_once(request); }, kCalls);
    const double bare = bench::nanos_per_call([&] { return bare_once(name, input); }, kCalls);
    ratio = bare > 0 ? gated / bare : 0;
  }
  state.counters["dispatch_over_bare"] = ratio;
}
BENCHMARK(BM_DispatchOverBare)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
