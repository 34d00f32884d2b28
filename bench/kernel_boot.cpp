// Kernel boot on an empty home and on a home with 100 stored agents, beside
// the bare costs of the same work: opening the database with its schema
// ladder, and reading the 100 agent rows with their manifests. The
// whole-process figure starts the built daemon on the 100-agent home and
// times it until GET /api/health answers; its "ratio" counter is that time
// over the bare open-and-read cost measured in the same run.
#include <signal.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kernel/boot/boot.h"
#include "kernel/registry/radur_store.h"
#include "memory/db/database.h"
#include "scratch_dir.h"
#include "support/daemon_process.h"

namespace {

namespace fs = std::filesystem;
namespace kernel = corvexa::kernel;
namespace memory = corvexa::memory;
using corvexa::bench::ScratchDir;
using Clock = std::chrono::steady_clock;

constexpr int kAgents = 100;
// Runs of the bare cost whose median the whole-process ratio divides by.
constexpr int kBareSamples = 9;
constexpr std::size_t kPoolSize = 8;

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
    auto pool = memory::open_database(home->path() / memory::kDatabaseFileName, kPoolSize);
    benchmark::DoNotOptimize(pool);
    state.PauseTiming();
    pool = std::unexpected(corvexa::types::CorvexaError::internal("done"));
    home.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BareDatabaseOpen)->Unit(benchmark::kMillisecond);

// A home holding kAgents spawned agents. The first boot of an empty home
// also spawns the default assistant, so the home stores one agent more; the
// stored count is what a later boot must restore.
struct HundredAgentHome {
  ScratchDir home;
  std::size_t stored = 0;
  std::string error;

  HundredAgentHome() {
    auto booted = kernel::boot(home.path());
    if (!booted) {
      error = booted.error().display();
      return;
    }
    for (int i = 0; i < kAgents; ++i) {
      corvexa::types::RadurManifest m;
      m.name = "agent-" + std::to_string(i);
      if (auto spawned = (*booted)->spawn_radur(m); !spawned) {
        error = spawned.error().display();
        return;
      }
    }
    stored = (*booted)->radur_registry().count();
    (*booted)->shutdown();
  }

  fs::path database() const { return home.path() / "data" / memory::kDatabaseFileName; }
  bool ok() const { return error.empty() && stored >= static_cast<std::size_t>(kAgents); }
};

// Opens the home's database and reads every stored agent with its manifest;
// the number read, or nothing when either step failed.
std::optional<std::size_t> open_and_load_agents(const HundredAgentHome& fixture) {
  auto pool = memory::open_database(fixture.database(), kPoolSize);
  if (!pool) return std::nullopt;
  const kernel::RadurStore store(*pool);
  auto rows = store.load_all_agents();
  if (!rows) return std::nullopt;
  benchmark::DoNotOptimize(rows);
  return rows->size();
}

void BM_BootHundredAgents(benchmark::State& state) {
  HundredAgentHome fixture;
  if (!fixture.ok()) {
    state.SkipWithError(("fixture: " + fixture.error).c_str());
    return;
  }
  for (auto _ : state) {
    auto booted = kernel::boot(fixture.home.path());
    if (!booted || (*booted)->radur_registry().count() != fixture.stored) {
      state.SkipWithError("boot did not restore every stored agent");
      return;
    }
    (*booted)->shutdown();
  }
}
BENCHMARK(BM_BootHundredAgents)->Unit(benchmark::kMillisecond);

// Bare: opening the existing database and reading the 100 agent rows.
void BM_BareOpenAndLoadAgents(benchmark::State& state) {
  HundredAgentHome fixture;
  if (!fixture.ok()) {
    state.SkipWithError(("fixture: " + fixture.error).c_str());
    return;
  }
  for (auto _ : state) {
    if (open_and_load_agents(fixture) != fixture.stored) {
      state.SkipWithError("open and read");
      return;
    }
  }
}
BENCHMARK(BM_BareOpenAndLoadAgents)->Unit(benchmark::kMillisecond);

// The median time of the bare open-and-read, in seconds; 0 when it failed.
double bare_seconds(const HundredAgentHome& fixture) {
  std::vector<double> samples;
  for (int i = 0; i < kBareSamples; ++i) {
    const auto started = Clock::now();
    if (open_and_load_agents(fixture) != fixture.stored) return 0;
    samples.push_back(std::chrono::duration<double>(Clock::now() - started).count());
  }
  std::nth_element(samples.begin(), samples.begin() + kBareSamples / 2, samples.end());
  return samples[kBareSamples / 2];
}

// The daemon process on the 100-agent home, from its start until
// /api/health answers; stopping it is not timed.
void BM_DaemonHundredAgentsToHealthy(benchmark::State& state) {
  HundredAgentHome fixture;
  if (!fixture.ok()) {
    state.SkipWithError(("fixture: " + fixture.error).c_str());
    return;
  }
  const double bare = bare_seconds(fixture);
  if (bare <= 0) {
    state.SkipWithError("bare open and read");
    return;
  }
  double total = 0;
  for (auto _ : state) {
    const auto started = Clock::now();
    corvexa::testing::DaemonProcess daemon(CORVEXA_DAEMON_PATH, fixture.home.path());
    const auto port = daemon.wait_until_serving();
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    if (!port) {
      state.SkipWithError(("daemon did not serve: " + daemon.error_output()).c_str());
      return;
    }
    state.SetIterationTime(elapsed);
    total += elapsed;
    daemon.stop(SIGTERM);
  }
  state.counters["bare_ms"] = bare * 1e3;
  if (state.iterations() > 0) state.counters["ratio"] = total / static_cast<double>(state.iterations()) / bare;
}
BENCHMARK(BM_DaemonHundredAgentsToHealthy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
