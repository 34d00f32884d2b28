// The supervisor's cost per tick of a periodic task, with the 24 named
// tasks of the background table running at once, beside an empty loop that
// calls the same tick body as often on as many threads. The clock never
// makes a task wait (every deadline has passed), so what is timed is the
// shape itself: the shutdown check, the wait on the clock, the grid step and
// the tick count. BM_SupervisorTickOverEmptyLoop reports both per-tick costs
// and their ratio.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "core/sync.h"
#include "kernel/supervisor/supervisor.h"
#include "kernel/supervisor/task_clock.h"

namespace {

using namespace corvexa;
namespace supervisor = kernel::supervisor;

constexpr int kTasks = 24;
constexpr std::uint64_t kTicksPerTask = 20'000;

// A clock on which time has always moved past every deadline.
class InstantClock final : public supervisor::TaskClock {
 public:
  TimePoint now() const override { return TimePoint{}; }
  bool sleep_until(const std::stop_token& stop, TimePoint) override { return stop.stop_requested(); }
};

struct Counter {
  std::atomic<std::uint64_t> ticks{0};
};

// Nanoseconds per tick with kTasks periodic tasks of the supervisor.
double supervised_nanos_per_tick() {
  // Outlive the tasks that count on them.
  std::vector<std::unique_ptr<Counter>> counters;
  for (int i = 0; i < kTasks; ++i) counters.push_back(std::make_unique<Counter>());
  core::ShutdownSignal signal;
  supervisor::Supervisor tasks(signal);
  tasks.set_clock(std::make_shared<InstantClock>());
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kTasks; ++i) {
    tasks.spawn_periodic("bench_task_" + std::to_string(i), std::chrono::seconds(1),
                         [counter = counters[i].get()] { counter->ticks.fetch_add(1); });
  }
  for (auto& counter : counters)
    while (counter->ticks.load() < kTicksPerTask) std::this_thread::yield();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Ticks run by then (some tasks went past their share while the last
  // caught up).
  std::uint64_t total = 0;
  for (auto& counter : counters) total += counter->ticks.load();
  tasks.stop_all();
  return std::chrono::duration<double, std::nano>(elapsed).count() / static_cast<double>(total);
}

// Nanoseconds per call of the same tick body, kTasks threads of plain loops.
double empty_loop_nanos_per_tick() {
  std::vector<std::unique_ptr<Counter>> counters;
  for (int i = 0; i < kTasks; ++i) counters.push_back(std::make_unique<Counter>());
  const auto start = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kTasks; ++i) {
      threads.emplace_back([counter = counters[i].get()] {
        std::move_only_function<void()> tick = [counter] { counter->ticks.fetch_add(1); };
        for (std::uint64_t n = 0; n < kTicksPerTask; ++n) tick();
      });
    }
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return std::chrono::duration<double, std::nano>(elapsed).count() / static_cast<double>(kTasks * kTicksPerTask);
}

void BM_SupervisorTickOverEmptyLoop(benchmark::State& state) {
  double supervised = 0;
  double bare = 0;
  for (auto _ : state) {
    supervised = supervised_nanos_per_tick();
    bare = empty_loop_nanos_per_tick();
  }
  state.counters["supervised_ns_per_tick"] = supervised;
  state.counters["empty_loop_ns_per_tick"] = bare;
  state.counters["ratio"] = bare > 0 ? supervised / bare : 0;
}
BENCHMARK(BM_SupervisorTickOverEmptyLoop)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
