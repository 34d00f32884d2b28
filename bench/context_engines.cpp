// The built-in context engines and the stale tool-result fold, beside the
// bare work they build on:
// - BM_EngineAssemble/<engine> (each built-in engine fitting a session of
//   2,000 messages, 500 tool exchanges, into a window it overflows) against
//   BM_BareSessionCopy (one copy of the same list, which every fit makes);
// - BM_FoldStaleToolResults (finding the stale results of the same session,
//   building the one summary request and writing every folded result, with a
//   driver that answers at once) against BM_BareResultPass (one pass over the
//   messages reading every tool result).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/context/builtin_engines.h"
#include "runtime/context/history_fold.h"
#include "runtime/context/stacked_context_engine.h"
#include "tool_history.h"

namespace {

using corvexa::types::ContentBlock;
using corvexa::types::Message;
using corvexa::types::MessageContent;
using corvexa::types::Role;
namespace context = corvexa::runtime::context;

constexpr std::int64_t kExchanges = 500;  // four messages each
constexpr std::uint64_t kWindowTokens = 50'000;

std::vector<Message> session(std::int64_t exchanges) { return bench::tool_exchange_history(exchanges, 400); }

std::unique_ptr<context::DefaultContextEngine> bare_default() {
  return std::make_unique<context::DefaultContextEngine>(context::ContextEngineConfig{}, nullptr, nullptr);
}

std::shared_ptr<context::ContextEngine> engine_of(std::int64_t kind) {
  switch (kind) {
    case 0: return bare_default();
    case 1: return std::make_shared<context::SummaryContextEngine>(bare_default(), 0.8);
    case 2: return std::make_shared<context::NoCompactContextEngine>(bare_default());
    default:
      return std::make_shared<context::StackedContextEngine>(
          std::vector<std::shared_ptr<context::ContextEngine>>{std::shared_ptr<context::ContextEngine>(bare_default())});
  }
}

void BM_EngineAssemble(benchmark::State& state) {
  const auto h = session(kExchanges);
  const auto engine = engine_of(state.range(0));
  const auto radur = corvexa::types::RadurId::random();
  for (auto _ : state) {
    state.PauseTiming();
    auto working = h;
    state.ResumeTiming();
    benchmark::DoNotOptimize(engine->assemble(radur, working, "system", {}, kWindowTokens));
    benchmark::DoNotOptimize(working);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(h.size()));
  state.SetLabel(state.range(0) == 0   ? "default"
                 : state.range(0) == 1 ? "summary"
                 : state.range(0) == 2 ? "no_compact"
                                       : "stack of one");
}
BENCHMARK(BM_EngineAssemble)->DenseRange(0, 3);

void BM_BareSessionCopy(benchmark::State& state) {
  const auto h = session(kExchanges);
  for (auto _ : state) benchmark::DoNotOptimize(std::vector<Message>(h));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(h.size()));
}
BENCHMARK(BM_BareSessionCopy);

// Answers every request at once with an empty list (every result keeps a
// preview), so the fold's own work is what is timed.
class InstantDriver final : public corvexa::llm::LlmDriver {
 public:
  corvexa::llm::CompletionResult complete(corvexa::llm::CompletionRequest) override {
    corvexa::llm::CompletionResponse r;
    r.content.push_back(ContentBlock::Text{"[]", std::nullopt});
    return r;
  }
};

void BM_FoldStaleToolResults(benchmark::State& state) {
  const auto h = session(kExchanges);
  const auto driver = std::make_shared<InstantDriver>();
  for (auto _ : state) {
    state.PauseTiming();
    auto working = h;
    state.ResumeTiming();
    benchmark::DoNotOptimize(context::fold_stale_tool_results(std::move(working), "m", driver, 8, 4, {}));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(h.size()));
}
BENCHMARK(BM_FoldStaleToolResults);

void BM_BareResultPass(benchmark::State& state) {
  const auto h = session(kExchanges);
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const auto& m : h) {
      if (const auto* blocks = m.content.blocks()) {
        for (const auto& b : *blocks) {
          if (const auto* r = b.get_if<ContentBlock::ToolResult>()) bytes += r->content.size();
        }
      }
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(h.size()));
}
BENCHMARK(BM_BareResultPass);

}  // namespace

BENCHMARK_MAIN();
