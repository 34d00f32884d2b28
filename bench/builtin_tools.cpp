// The built-in tool catalogue handed to every agent assembly and API tool
// list, against the bare cost of copying the same JSON tree; and the exec
// policy gate on a typical command line, against one RE2 scan of the same text.

#include <benchmark/benchmark.h>
#include <re2/re2.h>

#include "core/json.h"
#include "runtime/tools/builtin/builtin_catalog.h"
#include "runtime/tools/shell/exec_gate.h"

namespace {

using namespace corvexa;

void BM_BuiltinToolDefinitions(benchmark::State& state) {
  (void)runtime::tools::builtin::builtin_tool_definitions();
  for (auto _ : state) benchmark::DoNotOptimize(runtime::tools::builtin::builtin_tool_definitions());
}
BENCHMARK(BM_BuiltinToolDefinitions);

void BM_BareCatalogJsonCopy(benchmark::State& state) {
  Json tree = Json::array();
  for (const auto& def : runtime::tools::builtin::builtin_tool_definitions()) {
    tree.push_back(Json{{"name", def.name}, {"description", def.description}, {"input_schema", def.input_schema}});
  }
  for (auto _ : state) {
    Json copy = tree;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_BareCatalogJsonCopy);

constexpr std::string_view kCommand = "cd src && FOO=1 sudo -E timeout 5 git log --oneline | head -n 20; echo done";

void BM_ExecGateShellCommand(benchmark::State& state) {
  types::ExecPolicy policy;
  // Allowlist mode runs every check (full mode would time its log line).
  policy.mode = types::ExecSecurityMode::Allowlist;
  policy.denied_commands = {"rm", "curl"};
  for (auto _ : state) benchmark::DoNotOptimize(runtime::tools::shell::validate_command_allowlist(kCommand, policy));
}
BENCHMARK(BM_ExecGateShellCommand);

void BM_BareRe2Scan(benchmark::State& state) {
  const RE2 pattern(R"((?:^|[;&|(])\s*(?:\w+=\S*\s+)*(?:rm|curl)\b)");
  for (auto _ : state) benchmark::DoNotOptimize(RE2::PartialMatch(kCommand, pattern));
}
BENCHMARK(BM_BareRe2Scan);

}  // namespace

BENCHMARK_MAIN();
