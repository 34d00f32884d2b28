// One usage summary (spend per model over a month, with its native totals
// per currency) over a ledger of 100,000 events, beside the bare grouped
// statement that gives the same totals on the same file. The ratio is what
// the store adds: the pooled connection, the companion per-currency read and
// building the records.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fmt/format.h>
#include <string>

#include "core/sqlite/transaction.h"
#include "memory/db/database.h"
#include "memory/usage/usage_store.h"
#include "scratch_dir.h"

namespace {

namespace memory = corvexa::memory;
using corvexa::bench::ScratchDir;

// Row i is derived from its number alone, so each run builds the same ledger. The day is 1 + i %
// 28, which is a valid date in every month, February included.
constexpr int kRows = 100'000;
constexpr int kModels = 12;
constexpr int kAgents = 40;

// Members are destroyed in reverse order, so this handle on the pool is dropped before dir goes.
struct Ledger {
  ScratchDir dir;
  std::shared_ptr<memory::ConnectionPool> pool;

  Ledger() {
    auto opened = memory::open_database(dir.path() / "usage.db", 4);
    if (!opened) std::abort();
    pool = *opened;
    auto c = pool->get();
    if (!c) std::abort();
    // One transaction spans the whole fill; without it SQLite would commit each of the 100,000
    // inserts on its own.
    auto tx = corvexa::core::sqlite::Transaction::begin(**c, corvexa::core::sqlite::TransactionBehavior::Immediate);
    if (!tx) std::abort();
    for (int i = 0; i < kRows; ++i) {
      // ?7 is bound once and fills both cost_usd and cost. For example, i = 14 gives
      // 2025-03-15T14:00:00+00:00, model-2, 14 tokens each way, cost 0.014 and, as 14 % 7 is 0,
      // RUB.
      auto done = (*c)->execute(
          "INSERT INTO usage_events (id, radur_id, timestamp, model, provider, input_tokens, output_tokens, cost_usd, "
          "cost, currency) VALUES (?1, ?2, ?3, ?4, 'p', ?5, ?6, ?7, ?7, ?8)",
          fmt::format("row-{}", i), fmt::format("00000000-0000-0000-0000-{:012}", i % kAgents),
          fmt::format("2025-{:02}-{:02}T{:02}:00:00+00:00", 1 + i % 12, 1 + i % 28, i % 24),
          fmt::format("model-{}", i % kModels), static_cast<std::int64_t>(i % 1000), static_cast<std::int64_t>(i % 300),
          0.001 * (i % 50), i % 7 == 0 ? "RUB" : "USD");
      if (!done) std::abort();
    }
    if (!tx->commit()) std::abort();
  }
};

Ledger& ledger() {
  // Filled on the first call, which both benchmarks make before their timed loop.
  static Ledger l;
  return l;
}

const memory::DateRange& march() {
  static const memory::DateRange r = *memory::DateRange::parse("2025-03-01", "2025-03-31");
  return r;
}

void BM_UsageByModel(benchmark::State& state) {
  memory::UsageStore store(ledger().pool);
  for (auto _ : state) {
    auto models = store.query_by_model_ranged(march());
    if (!models) std::abort();
    benchmark::DoNotOptimize(models->size());
  }
}
BENCHMARK(BM_UsageByModel);

void BM_BareByModelStatement(benchmark::State& state) {
  // The connection is taken once, outside the loop, so the pool adds nothing to the bare figure.
  auto c = ledger().pool->get();
  if (!c) std::abort();
  for (auto _ : state) {
    // Prepared anew in each iteration, so compiling the SQL counts towards the baseline.
    // Timestamps compare as text: 2025-03-15T14:00:00+00:00 sorts after 2025-03-01 and before the
    // excluded bound 2025-04-01.
    auto stmt = (*c)->prepare(
        "SELECT model, COALESCE(SUM(cost_usd), 0.0), COALESCE(SUM(input_tokens), 0), COALESCE(SUM(output_tokens), 0), "
        "COUNT(*) FROM usage_events WHERE 1=1 AND timestamp >= ? AND timestamp < ? GROUP BY model "
        "ORDER BY SUM(cost_usd) DESC");
    if (!stmt || !stmt->bind_all("2025-03-01", "2025-04-01")) std::abort();
    std::size_t rows = 0;
    while (stmt->step().value_or(false)) ++rows;
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_BareByModelStatement);

}  // namespace

BENCHMARK_MAIN();
