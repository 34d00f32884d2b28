// The workflow executor's own cost per step: a ten-step sequential run and
// a ten-step dependency graph (five layers of two) whose agents answer at
// once, so what is timed is the run table, the prompt expansion, the step
// timers and the layer threads, not a model.

#include <benchmark/benchmark.h>

#include "kernel/workflow/workflow_engine.h"

namespace corvexa::kernel {
namespace {

constexpr int kSteps = 10;

StepCallbacks instant_agents() {
  StepCallbacks cb;
  cb.resolve = [](const StepRadur& radur) -> std::optional<ResolvedStepRadur> {
    return ResolvedStepRadur{types::RadurId::from_name(radur.value), radur.value, false};
  };
  cb.send = [](const types::RadurId&, std::string prompt, std::optional<types::SessionMode>,
               std::stop_token) -> std::expected<StepReply, std::string> {
    return StepReply{std::move(prompt), 1, 1};
  };
  return cb;
}

Workflow ten_steps(bool layered) {
  Workflow w;
  w.id = core::Uuid::new_v4();
  w.name = layered ? "layers" : "chain";
  for (int i = 0; i < kSteps; ++i) {
    WorkflowStep step;
    step.name = "s" + std::to_string(i);
    step.radur = StepRadur{StepRadur::Kind::Name, "a"};
    step.prompt_template = "step {{input}} {{v}}";
    step.output_var = "v";
    if (layered && i >= 2) step.depends_on = {"s" + std::to_string(i - 2), "s" + std::to_string(i - 1 - (i % 2))};
    w.steps.push_back(std::move(step));
  }
  return w;
}

void run_workflow(benchmark::State& state, bool layered) {
  WorkflowEngine engine{WorkflowEngine::Options{}};
  const Workflow w = ten_steps(layered);
  engine.register_workflow(w);
  const StepCallbacks agents = instant_agents();
  for (auto _ : state) {
    const auto run = engine.create_run_owned(w.id, "go", std::nullopt);
    auto result = engine.execute_run(*run, agents);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * kSteps);
}

void BM_SequentialRunPerStep(benchmark::State& state) { run_workflow(state, false); }
void BM_LayeredRunPerStep(benchmark::State& state) { run_workflow(state, true); }

BENCHMARK(BM_SequentialRunPerStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LayeredRunPerStep)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvexa::kernel

BENCHMARK_MAIN();
