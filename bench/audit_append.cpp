// Appending one entry to the audit trail on a real database file (the
// durable path: BEGIN IMMEDIATE, the tail check, the INSERT, COMMIT, and the
// anchor file rewritten), beside the bare statement that stores the same row
// (one INSERT of ten bound values in autocommit) on the same file, and beside
// the same append with no anchor file. The ratios are the trail's own cost.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "core/time.h"
#include "memory/audit/audit_log.h"
#include "memory/db/database.h"
#include "scratch_dir.h"

namespace {

namespace memory = corvexa::memory;
using corvexa::bench::ScratchDir;

struct Fixture {
  ScratchDir dir;
  std::shared_ptr<memory::ConnectionPool> pool;

  explicit Fixture(const char* file) {
    auto opened = memory::open_database(dir.path() / file, 4);
    if (!opened) std::abort();
    pool = *opened;
  }
};

void BM_AuditAppendAnchored(benchmark::State& state) {
  Fixture f("anchored.db");
  auto log = memory::AuditLog::with_db_anchored(f.pool, f.dir.path() / "audit.anchor");
  for (auto _ : state) {
    benchmark::DoNotOptimize(log->record("system", memory::AuditAction::ToolInvoke, "file_read", "ok"));
  }
}
BENCHMARK(BM_AuditAppendAnchored);

void BM_AuditAppendNoAnchor(benchmark::State& state) {
  Fixture f("plain.db");
  auto log = memory::AuditLog::with_db(f.pool);
  for (auto _ : state) {
    benchmark::DoNotOptimize(log->record("system", memory::AuditAction::ToolInvoke, "file_read", "ok"));
  }
}
BENCHMARK(BM_AuditAppendNoAnchor);

void BM_BareAuditInsert(benchmark::State& state) {
  Fixture f("bare.db");
  auto c = f.pool->get();
  if (!c) std::abort();
  const std::string hash(64, 'a');
  std::int64_t seq = 0;
  for (auto _ : state) {
    auto done = (*c)->execute(
        "INSERT INTO audit_entries (seq, timestamp, radur_id, action, detail, outcome, user_id, channel, prev_hash, "
        "hash) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
        seq++, corvexa::core::format_rfc3339_offset(corvexa::core::now_utc()), "system", "ToolInvoke", "file_read", "ok",
        nullptr, nullptr, hash, hash);
    if (!done) std::abort();
  }
}
BENCHMARK(BM_BareAuditInsert);

}  // namespace

BENCHMARK_MAIN();
