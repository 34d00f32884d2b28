// Opening the database at boot: a new file climbing the whole schema ladder,
// and the daemon's cold-start path of reopening an up-to-date file (pool of
// eight tuned connections, the version check, the audit check).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "scratch_dir.h"
#include "memory/db/database.h"
#include "memory/migration/runner.h"

namespace {

namespace fs = std::filesystem;
namespace memory = corvexa::memory;

constexpr std::uint32_t kPoolSize = 8;

using corvexa::bench::ScratchDir;

void remove_db(const fs::path& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);
}

void BM_OpenNewDatabase(benchmark::State& state) {
  ScratchDir dir;
  const fs::path path = dir.path() / "corvexa.db";
  for (auto _ : state) {
    auto pool = memory::open_database(path, kPoolSize);
    if (!pool) state.SkipWithError(pool.error().display().c_str());
    benchmark::DoNotOptimize(pool);
    state.PauseTiming();
    pool->reset();
    remove_db(path);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenNewDatabase)->Unit(benchmark::kMillisecond);

void BM_ReopenUpToDateDatabase(benchmark::State& state) {
  ScratchDir dir;
  const fs::path path = dir.path() / "corvexa.db";
  if (!memory::open_database(path, 1)) state.SkipWithError("could not create the database");
  for (auto _ : state) {
    auto pool = memory::open_database(path, kPoolSize);
    if (!pool) state.SkipWithError(pool.error().display().c_str());
    benchmark::DoNotOptimize(pool);
    // Closing the pool (the last close checkpoints the log) does not belong
    // to a start.
    state.PauseTiming();
    pool->reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ReopenUpToDateDatabase)->Unit(benchmark::kMillisecond);

// The ladder's share of the reopening: the run on an up-to-date connection.
void BM_LadderOnUpToDateDatabase(benchmark::State& state) {
  ScratchDir dir;
  const fs::path path = dir.path() / "corvexa.db";
  if (!memory::open_database(path, 1)) state.SkipWithError("could not create the database");
  auto connection = memory::open_db_connection(path);
  for (auto _ : state) {
    auto climbed = memory::migration::run_migrations(*connection);
    benchmark::DoNotOptimize(climbed);
  }
}
BENCHMARK(BM_LadderOnUpToDateDatabase)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
