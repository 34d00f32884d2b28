// Evaluation of one kernel event against 1,000 registered triggers (20
// agents with 50 each, the per-agent cap): the whole pass the kernel makes
// for every published event, with the description built once, the ids
// sorted and each trigger's cooldown and pattern checked.
#include <benchmark/benchmark.h>

#include "kernel/events/trigger_engine.h"
#include "scratch_dir.h"

namespace {

namespace kernel = corvexa::kernel;
namespace types = corvexa::types;
using corvexa::bench::ScratchDir;
using K = kernel::TriggerPattern::Kind;

constexpr int kAgents = 20;
constexpr int kPerAgent = 50;

struct Engine {
  ScratchDir dir;
  kernel::TriggerEngine engine{0, 10, dir.path()};
  Engine() {
    for (int a = 0; a < kAgents; ++a) {
      const types::RadurId owner = types::RadurId::random();
      for (int i = 0; i < kPerAgent; ++i) {
        kernel::TriggerSpec spec;
        // Mostly patterns the event does not meet, as in a real fleet.
        spec.pattern = i == 0 ? kernel::TriggerPattern{K::ContentMatch, "deploy", {}}
                              : kernel::TriggerPattern{K::MemoryKeyPattern, "key-" + std::to_string(i), {}};
        spec.prompt_template = "Saw {{event}}";
        if (!engine.register_trigger(owner, spec)) std::abort();
      }
    }
  }
};

void BM_EvaluateOneEventAgainst1000Triggers(benchmark::State& state) {
  static Engine fixture;
  types::SystemPayload payload;
  payload.kind = types::SystemPayload::Kind::HealthCheck;
  payload.status = "deploy finished";
  const auto event = types::Event::make(types::RadurId::random(), types::EventTarget::system(), payload);
  for (auto _ : state) {
    auto result = fixture.engine.evaluate(event, {});
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_EvaluateOneEventAgainst1000Triggers);

}  // namespace

BENCHMARK_MAIN();
