// The approval gate's policy answers, which run on every tool call: with a
// policy of 50 `require_approval` globs and 20 channel rules, the channel
// denial and the approval test for a call that passes both (the allow
// path), beside the bare scan of the same 50 globs. BM_GateOverBareScan
// reports the ratio of the two and the allocations per call.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "kernel/approval/approval_gate_policy.h"
#include "per_call.h"
#include "types/identity/capability.h"

namespace {

// BM_GateOverBareScan reads this count before and after its gate run and takes the difference.
// Only the total matters, so relaxed order is enough.
std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

// Replaces the global allocator for the whole program, so library allocations count too. malloc(0)
// may return null, which would turn a legal zero-size new into bad_alloc, hence the one byte.
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Memory from the operator new above comes from malloc, so both the plain and the sized delete
// must give it back with free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using corvexa::kernel::gate_denies_tool;
using corvexa::kernel::gate_requires_approval;

constexpr int kGlobs = 50;
constexpr int kChannelRules = 20;

corvexa::types::ApprovalPolicy big_policy() {
  corvexa::types::ApprovalPolicy policy;
  // Cleared first so that the list holds exactly kGlobs patterns, whatever a default policy starts
  // with.
  policy.require_approval.clear();
  for (int i = 0; i < kGlobs; ++i) policy.require_approval.push_back("tool_group_" + std::to_string(i) + "_*");
  for (int i = 0; i < kChannelRules; ++i) {
    policy.channel_rules.push_back({"channel_" + std::to_string(i), {}, {"blocked_" + std::to_string(i) + "_*"}});
  }
  return policy;
}

const std::optional<std::string> kSender = std::string("user-42");
// Names the last of the 20 rules (i = 19). Its pattern, blocked_19_*, does not match kTool, so the
// call is not denied.
const std::optional<std::string> kChannel = std::string("channel_19");
constexpr std::string_view kTool = "file_read";

bool gate_answer(const corvexa::types::ApprovalPolicy& policy) {
  // The approval test runs only when the denial answers false. For this call it does, so both
  // halves are timed.
  return gate_denies_tool(policy, kTool, kSender, kChannel) || gate_requires_approval(policy, kTool, kSender, kChannel);
}

bool bare_scan(const corvexa::types::ApprovalPolicy& policy) {
  for (const auto& pattern : policy.require_approval) {
    // No tool_group_N_* pattern matches file_read, so this return is not taken and all 50 globs
    // are tried.
    if (corvexa::types::glob_matches(pattern, kTool)) return true;
  }
  return false;
}

void BM_GateDecision(benchmark::State& state) {
  const auto policy = big_policy();
  for (auto _ : state) benchmark::DoNotOptimize(gate_answer(policy));
}
BENCHMARK(BM_GateDecision);

void BM_BareGlobScan(benchmark::State& state) {
  const auto policy = big_policy();
  for (auto _ : state) benchmark::DoNotOptimize(bare_scan(policy));
}
BENCHMARK(BM_BareGlobScan);

using corvexa::bench::nanos_per_call;

void BM_GateOverBareScan(benchmark::State& state) {
  const auto policy = big_policy();
  constexpr int kCalls = 20'000;
  double gate = 0;
  double bare = 0;
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    bare = nanos_per_call([&] { return bare_scan(policy); }, kCalls);
    const std::uint64_t before = g_allocations.load();
    gate = nanos_per_call([&] { return gate_answer(policy); }, kCalls);
    allocations = g_allocations.load() - before;
  }
  // Each iteration overwrites these values, so the counters report the last one.
  state.counters["gate_ns"] = gate;
  state.counters["bare_scan_ns"] = bare;
  state.counters["ratio"] = bare > 0 ? gate / bare : 0;
  state.counters["allocs_per_call"] = static_cast<double>(allocations) / kCalls;
}
BENCHMARK(BM_GateOverBareScan)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
