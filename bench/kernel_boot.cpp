// Kernel boot on an empty home and on a home with 100 stored agents, beside
// the bare costs of the same work: opening the database with its schema
// ladder, and reading the 100 agent rows.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "scratch_dir.h"
#include "core/log.h"
#include "kernel/boot/boot.h"
#include "kernel/registry/radur_store.h"
#include "memory/db/database.h"

namespace {

namespace fs = std::filesystem;
namespace kernel = corvexa::kernel;
namespace memory = corvexa::memory;
using corvexa::bench::ScratchDir;

constexpr int kAgents = 100;

void BM_BootEmptyHome(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto home = std::make_unique<ScratchDir>();
    state.ResumeTiming();
    auto booted = kernel::boot(home->path());
    if (!booted) {
      state.SkipWithError(booted.error().display().c_str());
      return;
    }
    (*booted)->shutdown();
    booted->reset();
    state.PauseTiming();
    home.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BootEmptyHome)->Unit(benchmark::kMillisecond);

// Bare: the database opening alone (file, pool, schema ladder).
void BM_BareDatabaseOpen(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto home = std::make_unique<ScratchDir>();
    state.ResumeTiming();
    auto pool = memory::open_database(home->path() / "corvexa.db", 8);
    benchmark::DoNotOptimize(pool);
    state.PauseTiming();
    pool = std::unexpected(corvexa::types::CorvexaError::internal("done"));
    home.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BareDatabaseOpen)->Unit(benchmark::kMillisecond);

struct HundredAgentHome {
  ScratchDir home;
  bool ok = false;
  HundredAgentHome() {
    auto booted = kernel::boot(home.path());
    if (!booted) return;
    for (int i = 0; i < kAgents; ++i) {
      corvexa::types::RadurManifest m;
      m.name = "agent-" + std::to_string(i);
      if (!(*booted)->spawn_radur(m)) return;
    }
    (*booted)->shutdown();
    ok = true;
  }
};

void BM_BootHundredAgents(benchmark::State& state) {
  HundredAgentHome fixture;
  if (!fixture.ok) {
    state.SkipWithError("fixture");
    return;
  }
  for (auto _ : state) {
    auto booted = kernel::boot(fixture.home.path());
    if (!booted || (*booted)->radur_registry().count() != kAgents) {
      state.SkipWithError("boot");
      return;
    }
    (*booted)->shutdown();
  }
}
BENCHMARK(BM_BootHundredAgents)->Unit(benchmark::kMillisecond);

// Bare: opening the existing database and reading the 100 agent rows.
void BM_BareOpenAndLoadAgents(benchmark::State& state) {
  HundredAgentHome fixture;
  if (!fixture.ok) {
    state.SkipWithError("fixture");
    return;
  }
  for (auto _ : state) {
    auto pool = memory::open_database(fixture.home.path() / "data" / "corvexa.db", 8);
    if (!pool) {
      state.SkipWithError("open");
      return;
    }
    kernel::RadurStore store(*pool);
    auto rows = store.load_all_agents();
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_BareOpenAndLoadAgents)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
