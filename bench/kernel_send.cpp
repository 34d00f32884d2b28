// The kernel's own cost of one blocking send, with a driver that answers at
// once: planning, the turn locks, session load, the loop, usage record. The
// bare cost beside it is the agent loop alone on the same driver and a
// session already in hand (which also saves the session).
#include <benchmark/benchmark.h>

#include <memory>

#include "scratch_dir.h"
#include "instant_driver.h"
#include "kernel/boot/boot.h"
#include "memory/db/database.h"
#include "runtime/turn/radur_loop.h"

namespace {

namespace kernel = corvexa::kernel;
namespace memory = corvexa::memory;
namespace runtime = corvexa::runtime;
namespace types = corvexa::types;
using corvexa::bench::InstantDriver;
using corvexa::bench::ScratchDir;

void BM_KernelSend(benchmark::State& state) {
  ScratchDir home;
  const auto k = corvexa::bench::boot_with_instant_driver(state, home.path());
  if (!k) return;
  types::RadurManifest m;
  m.name = "bench";
  auto id = k->spawn_radur(m);
  if (!id) {
    state.SkipWithError("spawn");
    return;
  }
  kernel::SendOptions options;
  options.session_mode = types::SessionMode::New;  // a fresh session each time, as the bare loop
  for (auto _ : state) {
    auto sent = k->send_message_full(*id, "hello", options);
    if (!sent) {
      state.SkipWithError(sent.error().display().c_str());
      return;
    }
  }
  k->shutdown();
}
BENCHMARK(BM_KernelSend)->Unit(benchmark::kMicrosecond);

void BM_BareLoop(benchmark::State& state) {
  ScratchDir dir;
  auto pool = memory::open_database(dir.path() / "corvexa.db", 2);
  if (!pool) {
    state.SkipWithError("open");
    return;
  }
  memory::MemorySubstrate substrate(*pool);
  types::RadurManifest m;
  m.name = "bench";
  auto driver = std::make_shared<InstantDriver>();
  for (auto _ : state) {
    auto session = memory::Session::create(types::RadurId::from_name("bench"));
    runtime::turn::TurnInputs in;
    in.manifest = &m;
    in.user_message = "hello";
    in.session = &session;
    in.memory = &substrate;
    in.driver = driver;
    in.artifact_dir = dir.path() / "artifacts";
    runtime::turn::LoopOptions options;
    runtime::turn::TurnContext context;
    auto r = runtime::turn::run_radur_loop(in, options, context);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_BareLoop)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
