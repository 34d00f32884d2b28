// Fitting a history into the window before a request, beside the bare work
// it builds on:
// - BM_SessionRepair (every repair pass over a sound history of tool
//   exchanges) against BM_BareHistoryCopy (one copy of the same list, which
//   the repair makes anyway);
// - BM_ContextGuard (the guard cutting every tool result of the list)
//   against BM_BareCharCount (counting the characters of every result once).
// Sizes double so that linear growth shows.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/text_cut.h"
#include "runtime/context/context_budget.h"
#include "runtime/context/session_repair.h"
#include "tool_history.h"

namespace {

using corvexa::types::ContentBlock;
using corvexa::types::Message;
using corvexa::types::MessageContent;
using corvexa::types::Role;

std::vector<Message> history(std::int64_t exchanges, std::size_t result_chars) {
  return bench::tool_exchange_history(exchanges, result_chars);
}

void BM_SessionRepair(benchmark::State& state) {
  const auto h = history(state.range(0), 200);
  for (auto _ : state) benchmark::DoNotOptimize(corvexa::runtime::context::validate_and_repair_with_stats(h));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(h.size()));
}
BENCHMARK(BM_SessionRepair)->Arg(250)->Arg(500);

void BM_BareHistoryCopy(benchmark::State& state) {
  const auto h = history(state.range(0), 200);
  for (auto _ : state) benchmark::DoNotOptimize(std::vector<Message>(h));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(h.size()));
}
BENCHMARK(BM_BareHistoryCopy)->Arg(250)->Arg(500);

void BM_ContextGuard(benchmark::State& state) {
  const auto h = history(state.range(0), 8000);
  for (auto _ : state) {
    state.PauseTiming();
    auto working = h;
    state.ResumeTiming();
    corvexa::runtime::context::apply_context_guard(working, {10000, 2.0});
    benchmark::DoNotOptimize(working);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ContextGuard)->Arg(250)->Arg(500);

void BM_BareCharCount(benchmark::State& state) {
  const auto h = history(state.range(0), 8000);
  for (auto _ : state) {
    std::size_t n = 0;
    for (const auto& m : h) {
      if (const auto* blocks = m.content.blocks()) {
        for (const auto& b : *blocks) {
          if (const auto* r = b.get_if<ContentBlock::ToolResult>()) n += corvexa::core::char_count(r->content);
        }
      }
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BareCharCount)->Arg(250)->Arg(500);

}  // namespace

BENCHMARK_MAIN();
