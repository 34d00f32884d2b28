// The metered write of one usage event (the agent's, the global and the
// provider's limits checked against the stored spend, then the insert, in
// one immediate transaction) beside a bare insert of the same row, both on
// a ledger of 100,000 events. The goal is within 2x of the bare insert.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fmt/format.h>
#include <string>

#include "core/sqlite/transaction.h"
#include "core/time.h"
#include "memory/db/database.h"
#include "memory/usage/usage_store.h"
#include "scratch_dir.h"

namespace {

namespace memory = corvexa::memory;
using corvexa::bench::ScratchDir;

constexpr int kRows = 100'000;
constexpr int kAgents = 40;

struct Ledger {
  ScratchDir dir;
  std::shared_ptr<memory::ConnectionPool> pool;
  std::unique_ptr<memory::UsageStore> store;
  // Drawn once per process and used both for the seeded rows and in record(), so the measured
  // writes belong to an agent that already has stored spend.
  corvexa::types::RadurId radur = corvexa::types::RadurId::random();

  Ledger() {
    auto opened = memory::open_database(dir.path() / "usage.db", 4);
    if (!opened) std::abort();
    pool = *opened;
    store = std::make_unique<memory::UsageStore>(pool);
    auto c = pool->get();
    if (!c) std::abort();
    auto tx = corvexa::core::sqlite::Transaction::begin(**c, corvexa::core::sqlite::TransactionBehavior::Immediate);
    if (!tx) std::abort();
    // Taken once, so all seeded rows share one current timestamp and count as recent spend when
    // the limits are checked.
    const std::string now = corvexa::core::format_rfc3339_offset(corvexa::core::now_utc());
    for (int i = 0; i < kRows; ++i) {
      // Every fortieth row goes to radur: 2,500 rows, or 0.25 USD of the ledger's 10 USD. The
      // other rows are spread over 39 fixed ids.
      auto done = (*c)->execute(
          "INSERT INTO usage_events (id, radur_id, timestamp, model, provider, input_tokens, output_tokens, cost_usd, "
          "cost, currency) VALUES (?1, ?2, ?3, 'm', 'p', 10, 5, 0.0001, 0.0001, 'USD')",
          fmt::format("row-{}", i), i % kAgents == 0 ? radur.to_string() : fmt::format("00000000-0000-0000-0000-{:012}", i % kAgents),
          now);
      if (!done) std::abort();
    }
    if (!tx->commit()) std::abort();
  }

  // Carries the same model, provider, token counts and cost as a seeded row.
  memory::UsageRecord record() const {
    memory::UsageRecord r;
    r.radur_id = radur;
    r.model = "m";
    r.provider = "p";
    r.input_tokens = 10;
    r.output_tokens = 5;
    r.cost_usd = 0.0001;
    return r;
  }
};

Ledger& ledger() {
  // Both benchmarks write to this one ledger, so rows added by one are still there for the other.
  static Ledger l;
  return l;
}

void BM_CheckAndRecord(benchmark::State& state) {
  auto& l = ledger();
  memory::UsageLimits limits;
  // At 0.0001 USD a record, spend stays far below 1e9, so the limits are checked but do not stop
  // the insert.
  limits.radur_hourly = limits.radur_daily = limits.radur_monthly = 1e9;
  limits.global_hourly = limits.global_daily = limits.global_monthly = 1e9;
  limits.provider_hourly = limits.provider_daily = limits.provider_monthly = 1e9;
  const auto r = l.record();
  for (auto _ : state) {
    // A refusal marks the run as failed, so it cannot pass for a fast write.
    if (!l.store->check_all_with_provider_and_record(r, limits)) state.SkipWithError("refused");
  }
}
BENCHMARK(BM_CheckAndRecord);

// Uses the same store and an equal record, so the gap between the two timings comes from the limit
// checks and their transaction.
void BM_BareInsert(benchmark::State& state) {
  auto& l = ledger();
  const auto r = l.record();
  for (auto _ : state) {
    if (!l.store->record(r)) state.SkipWithError("insert failed");
  }
}
BENCHMARK(BM_BareInsert);

}  // namespace

BENCHMARK_MAIN();
