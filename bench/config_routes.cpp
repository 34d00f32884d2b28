// The configuration routes' two costly builds. The dashboard snapshot with
// 100 agents, beside the bare reads it gathers (the registry list, the
// database probe, the session count, the catalogue snapshot), so the figure
// shows what assembling the document adds. The configuration schema, which
// the schema route generates afresh on every request and the loader's
// unknown-key check once per process, beside a plain JSON dump of the
// default configuration.

#include <benchmark/benchmark.h>

#include "api/routes/system/dashboard_snapshot.h"
#include "api/server/app_state.h"
#include "api/server/kernel_boot.h"
#include "core/serde/serde.h"
#include "kernel/api/catalogue_port.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/radur_lifecycle_port.h"
#include "kernel/api/radur_lookup_port.h"
#include "kernel/api/session_port.h"
#include "scratch_dir.h"
#include "types/config/config_schema.h"
#include "types/config/kernel_config.h"

namespace {

using namespace corvexa;

constexpr int kAgents = 100;

// A booted kernel holding kAgents agents and the state the handlers take.
struct SnapshotHome {
  bench::ScratchDir home;
  api::AppState state;
  std::string error;

  SnapshotHome() {
    auto booted = api::boot_kernel(home.path());
    if (!booted) {
      error = booted.error();
      return;
    }
    state.kernel = *booted;
    state.start_instant = std::chrono::steady_clock::now();
    for (int i = 0; i < kAgents; ++i) {
      types::RadurManifest m;
      m.name = "agent-" + std::to_string(i);
      if (auto spawned = state.kernel->ports().lifecycle->spawn_radur(std::move(m), std::nullopt); !spawned) {
        error = spawned.error().display();
        return;
      }
    }
  }
  ~SnapshotHome() {
    if (state.kernel) api::shutdown_kernel(*state.kernel);
  }
};

SnapshotHome& snapshot_home() {
  static SnapshotHome home;
  return home;
}

void BM_DashboardSnapshotCompute(benchmark::State& st) {
  auto& home = snapshot_home();
  if (!home.error.empty()) {
    st.SkipWithError(home.error.c_str());
    return;
  }
  for (auto _ : st) benchmark::DoNotOptimize(api::routes::system::dashboard_snapshot_compute(home.state));
}
BENCHMARK(BM_DashboardSnapshotCompute)->Unit(benchmark::kMillisecond);

void BM_DashboardSnapshotBareReads(benchmark::State& st) {
  auto& home = snapshot_home();
  if (!home.error.empty()) {
    st.SkipWithError(home.error.c_str());
    return;
  }
  const auto& ports = home.state.kernel->ports();
  for (auto _ : st) {
    benchmark::DoNotOptimize(ports.agents->radur_entries());
    benchmark::DoNotOptimize(home.state.kernel->database_probe_ok());
    benchmark::DoNotOptimize(ports.sessions->count_sessions());
    benchmark::DoNotOptimize(ports.catalogue->model_catalog());
    benchmark::DoNotOptimize(home.state.kernel->config_ref());
  }
}
BENCHMARK(BM_DashboardSnapshotBareReads)->Unit(benchmark::kMillisecond);

void BM_ConfigSchemaGeneration(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(types::kernel_config_schema());
}
BENCHMARK(BM_ConfigSchemaGeneration)->Unit(benchmark::kMillisecond);

void BM_DefaultConfigJsonDump(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(serde::to_json_value(types::KernelConfig{}));
}
BENCHMARK(BM_DefaultConfigJsonDump)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
