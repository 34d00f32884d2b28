#pragma once

// Wall-clock nanoseconds per call of a body run many times in a row, for
// benchmarks that report one measurement against another as a ratio.

#include <benchmark/benchmark.h>

#include <chrono>

namespace corvexa::bench {

template <class F>
double nanos_per_call(F&& body, int calls) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) benchmark::DoNotOptimize(body());
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / calls;
}

}  // namespace corvexa::bench
