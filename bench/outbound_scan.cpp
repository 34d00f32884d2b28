// The outbound text scanner, run over every string leaf of an MCP call and
// before fetches and agent messages: ordinary prose with nothing to report,
// and a hostile text of separators and digits that the key normalisation and
// the phone digit count must not revisit per match. Doubling the size should
// double the time. The bare cost of the same text is one full-Unicode lower-
// casing pass (BM_LowerOnly), which the scanner does first.

#include <benchmark/benchmark.h>

#include <string>

#include "core/text.h"
#include "types/policy/taint.h"

namespace {

using corvexa::types::TaintSink;

std::string prose(std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += "The quarterly report lists twelve open items and three closed ones. ";
  text.resize(bytes);
  return text;
}

std::string hostile(std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += " = : 12345678901234567890";
  text.resize(bytes);
  return text;
}

void BM_OutboundScanProse(benchmark::State& state) {
  const std::string text = prose(static_cast<std::size_t>(state.range(0)));
  const TaintSink sink = TaintSink::mcp_tool_call();
  for (auto _ : state) {
    benchmark::DoNotOptimize(corvexa::types::detect_outbound_text_violation_rules_with_skip(text, sink, {}));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_OutboundScanProse)->Arg(1 << 12)->Arg(1 << 16)->Arg(1 << 17);

void BM_OutboundScanHostile(benchmark::State& state) {
  const std::string text = hostile(static_cast<std::size_t>(state.range(0)));
  const TaintSink sink = TaintSink::mcp_tool_call();
  for (auto _ : state) {
    benchmark::DoNotOptimize(corvexa::types::detect_outbound_text_violation_rules_with_skip(text, sink, {}));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_OutboundScanHostile)->Arg(1 << 12)->Arg(1 << 16)->Arg(1 << 17);

void BM_LowerOnly(benchmark::State& state) {
  const std::string text = prose(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(corvexa::core::to_lower(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_LowerOnly)->Arg(1 << 12)->Arg(1 << 16)->Arg(1 << 17);

}  // namespace

BENCHMARK_MAIN();
