#pragma once

// Timing our readers beside peer libraries so that their figures can be
// compared fairly on a loaded machine: the contenders of one work run in turn
// (A B A B ...), each run for a fixed time, so a burst of load from elsewhere
// falls on all of them alike; each run also counts the minor page faults the
// process took (getrusage), which show whether a reader reuses its memory
// across documents or takes fresh pages from the system every time.
// Used by the codec benchmarks when started with --peers. Single-threaded.

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvexa::bench {

struct Contender {
  std::string name;
  std::function<void()> op;  // one whole unit of the work (one document)
};

struct RunFigures {
  double ms_per_op = 0;
  double faults_per_run = 0;
  double faults_per_op = 0;
};

inline long minor_faults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Runs `c.op` for at least `seconds` (whole ops) and measures that run.
inline RunFigures timed_run(const Contender& c, double seconds) {
  using Clock = std::chrono::steady_clock;
  const long faults_before = minor_faults();
  const auto start = Clock::now();
  const auto until = start + std::chrono::duration<double>(seconds);
  long ops = 0;
  Clock::time_point now;
  do {
    c.op();
    ++ops;
    now = Clock::now();
  } while (now < until);
  const double ms = std::chrono::duration<double, std::milli>(now - start).count();
  const double faults = static_cast<double>(minor_faults() - faults_before);
  return RunFigures{ms / static_cast<double>(ops), faults, faults / static_cast<double>(ops)};
}

// Runs every contender once untimed (warming caches and pools), then
// `rounds` rounds of one run each in turn, and prints per contender the time
// per op of every run, its ratio to the first contender's run of the same
// round, and the minor faults per run and per op.
inline void compare_interleaved(std::string_view title, const std::vector<Contender>& contenders, int rounds = 2,
                                double seconds = 0.5) {
  for (const auto& c : contenders) c.op();
  std::vector<std::vector<RunFigures>> runs(contenders.size());
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t i = 0; i < contenders.size(); ++i) runs[i].push_back(timed_run(contenders[i], seconds));
  }
  std::printf("\n== %.*s (%d interleaved runs of %.1f s each)\n", static_cast<int>(title.size()), title.data(), rounds,
              seconds);
  std::printf("%-44s %-22s %-18s %-22s %s\n", "contender", "ms per op (runs)", "x first", "faults per run",
              "faults per op");
  for (std::size_t i = 0; i < contenders.size(); ++i) {
    std::string times;
    std::string ratios;
    std::string faults;
    double faults_per_op = 0;
    for (int r = 0; r < rounds; ++r) {
      const auto& f = runs[i][static_cast<std::size_t>(r)];
      const double first = runs[0][static_cast<std::size_t>(r)].ms_per_op;
      char cell[64];
      std::snprintf(cell, sizeof cell, "%s%.4f", r ? " " : "", f.ms_per_op);
      times += cell;
      std::snprintf(cell, sizeof cell, "%s%.2f", r ? " " : "", f.ms_per_op / first);
      ratios += cell;
      std::snprintf(cell, sizeof cell, "%s%.0f", r ? " " : "", f.faults_per_run);
      faults += cell;
      faults_per_op = std::max(faults_per_op, f.faults_per_op);
    }
    std::printf("%-44s %-22s %-18s %-22s %.2f\n", contenders[i].name.c_str(), times.c_str(), ratios.c_str(),
                faults.c_str(), faults_per_op);
  }
  std::fflush(stdout);
}

// The main() of a program with both modes: `run_peers` when the first
// argument is --peers, else its Google Benchmark programs with their flags.
inline int peers_or_benchmarks(int argc, char** argv, int (*run_peers)()) {
  if (argc > 1 && std::string_view(argv[1]) == "--peers") return run_peers();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace corvexa::bench
