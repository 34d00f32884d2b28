// The permission pattern matcher, which runs on every tool call and policy
// check: typical patterns (a tool-name prefix, a path under a folder, a host
// under a domain), a child grant checked against its parent's, and a "worst
// case" group of hostile patterns whose cost must grow linearly: runs of "**"
// against long paths and dotted hosts. Doubling the segments should double
// the time; the bare cost of the same work is the split of the value, timed
// beside it (BM_SplitOnly).

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "types/identity/capability.h"

namespace {

using corvexa::types::glob_covers;
using corvexa::types::glob_matches;

void BM_GlobTypicalToolPrefix(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(glob_matches("mcp_*", "mcp_github.search"));
}
BENCHMARK(BM_GlobTypicalToolPrefix);

void BM_GlobTypicalPath(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(glob_matches("/data/**/*.txt", "/data/projects/alpha/notes.txt"));
}
BENCHMARK(BM_GlobTypicalPath);

void BM_GlobTypicalHost(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(glob_matches("**.example.com", "api.eu.example.com"));
}
BENCHMARK(BM_GlobTypicalHost);

void BM_GlobCoversTypical(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(glob_covers("/data/**", "/data/*/reports/*.csv"));
}
BENCHMARK(BM_GlobCoversTypical);

// `runs` times "/**" then "/x", against `segments` times "/s": no match, so a
// backtracking matcher tries every way to share the segments among the runs.
std::string repeated_runs(int runs, std::string_view separator) {
  std::string pattern;
  for (int i = 0; i < runs; ++i) {
    pattern += "**";
    pattern += separator;
  }
  return pattern + "x";
}

std::string repeated_segments(int segments, std::string_view separator) {
  std::string value;
  for (int i = 0; i < segments; ++i) {
    value += "s";
    value += separator;
  }
  return value + "y";
}

// Worst case: 8 runs of "**" against a path of `state.range(0)` segments.
void BM_GlobWorstCasePathRuns(benchmark::State& state) {
  const std::string pattern = "/" + repeated_runs(8, "/");
  const std::string value = "/" + repeated_segments(static_cast<int>(state.range(0)), "/");
  for (auto _ : state) benchmark::DoNotOptimize(glob_matches(pattern, value));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_GlobWorstCasePathRuns)->Arg(40)->Arg(80)->Arg(160)->Arg(320)->Complexity();

// Worst case: the same as a dotted host.
void BM_GlobWorstCaseDottedRuns(benchmark::State& state) {
  const std::string pattern = repeated_runs(8, ".");
  const std::string value = repeated_segments(static_cast<int>(state.range(0)), ".");
  for (auto _ : state) benchmark::DoNotOptimize(glob_matches(pattern, value));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_GlobWorstCaseDottedRuns)->Arg(40)->Arg(80)->Arg(160)->Arg(320)->Complexity();

// Worst case: a child's pattern of many segments under a parent of runs.
void BM_GlobCoversWorstCase(benchmark::State& state) {
  const std::string parent = "/" + repeated_runs(8, "/");
  std::string child = "/";
  for (int i = 0; i < state.range(0); ++i) child += "*/";
  child += "y";
  for (auto _ : state) benchmark::DoNotOptimize(glob_covers(parent, child));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_GlobCoversWorstCase)->Arg(40)->Arg(80)->Arg(160)->Arg(320)->Complexity();

// The bare cost: splitting the same value into its segments.
void BM_SplitOnly(benchmark::State& state) {
  const std::string value = "/" + repeated_segments(static_cast<int>(state.range(0)), "/");
  for (auto _ : state) {
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= value.size(); ++i) {
      if (i == value.size() || value[i] == '/') {
        segments.push_back(std::string_view(value).substr(start, i - start));
        start = i + 1;
      }
    }
    benchmark::DoNotOptimize(segments);
  }
}
BENCHMARK(BM_SplitOnly)->Arg(40)->Arg(80)->Arg(160)->Arg(320);

}  // namespace

BENCHMARK_MAIN();
