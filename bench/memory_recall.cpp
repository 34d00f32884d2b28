// Recall of 10 memories out of 100,000 of one agent: by vector (dimension
// 768), by keyword and fused (keyword candidates ranked by vector), each
// beside the bare work it stands on: a scan of the same vectors with a
// cosine top 10, and the bare FTS5 query. Each recall reports its time as a
// ratio to its bare work in the counter "x_bare".
//
// Release build, this machine (2026-12-28): by vector 31 ms (0.09x: recall
// scores the newest 5,000 rows, the bare scan all 100,000), by keyword 32 ms
// (1.0x the bare query over the same match expression), fused 78 ms (0.21x).

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "memory/db/database.h"
#include "memory/db/store_support.h"
#include "memory/knowledge/semantic_store.h"
#include "scratch_dir.h"

namespace {

using namespace corvexa;

constexpr std::size_t kMemories = 100'000;
constexpr std::size_t kDimensions = 768;
constexpr std::size_t kRecalled = 10;
constexpr std::string_view kModel = "bench/embed-768";
constexpr std::string_view kKeywordQuery = "harbour tea";
constexpr std::string_view kKeywordMatch = R"("harbour" OR "tea")";

std::vector<float> random_vector(std::mt19937& rng) {
  std::normal_distribution<float> d;
  std::vector<float> v(kDimensions);
  for (float& x : v) x = d(rng);
  return v;
}

// One agent's memories, built once for the whole program.
struct Corpus {
  Corpus() {
    auto opened = memory::open_database(dir.path() / "corvexa.db", 4);
    if (!opened) std::abort();
    pool = *opened;
    store = std::make_unique<memory::SemanticStore>(pool);
    store->set_embedding_model(kModel);
    std::mt19937 rng(7);
    static constexpr std::string_view kWords[] = {"harbour", "tea", "project", "invoice", "garden",
                                                  "deadline", "coffee", "review", "berlin", "piano"};
    for (std::size_t i = 0; i < kMemories; ++i) {
      const std::string text = fmt::format("Note {} about the {} and the {}", i, kWords[i % 10], kWords[(i / 10) % 10]);
      const std::vector<float> v = random_vector(rng);
      if (!store->remember(agent, text, types::MemorySource::Conversation, "user_memory", {},
                           std::span<const float>(v), std::nullopt)) {
        std::abort();
      }
    }
    query = random_vector(rng);
  }

  bench::ScratchDir dir;
  std::shared_ptr<memory::ConnectionPool> pool;
  std::unique_ptr<memory::SemanticStore> store;
  types::RadurId agent = types::RadurId::from_name("bench-recall");
  std::vector<float> query;
};

Corpus& corpus() {
  static Corpus c;
  return c;
}

// The bare vector work: every vector of the agent read and scored, top 10 kept.
void bare_scan(Corpus& c) {
  auto conn = memory::borrow(*c.pool);
  if (!conn) std::abort();
  auto stmt = (*conn)->prepare("SELECT id, embedding FROM memories WHERE radur_id = ?1 AND deleted = 0");
  if (!stmt || !stmt->bind(1, c.agent.to_string())) std::abort();
  std::vector<std::pair<float, std::string>> scored;
  scored.reserve(kMemories);
  std::vector<float> v(kDimensions);
  while (stmt->step().value_or(false)) {
    auto blob = stmt->get<std::vector<std::uint8_t>>(1);
    if (!blob || blob->size() != kDimensions * sizeof(float)) continue;
    std::memcpy(v.data(), blob->data(), blob->size());
    float dot = 0, a = 0, b = 0;
    for (std::size_t i = 0; i < kDimensions; ++i) {
      dot += v[i] * c.query[i];
      a += v[i] * v[i];
      b += c.query[i] * c.query[i];
    }
    scored.emplace_back(dot / std::sqrt(a * b), stmt->get<std::string>(0).value_or(""));
  }
  std::partial_sort(scored.begin(), scored.begin() + kRecalled, scored.end(), std::greater<>());
  benchmark::DoNotOptimize(scored.data());
}

// The bare keyword work: one FTS5 query with the match expression recall
// builds from the query (each word quoted, any of them).
void bare_fts(Corpus& c) {
  auto conn = memory::borrow(*c.pool);
  if (!conn) std::abort();
  auto stmt = (*conn)->prepare("SELECT memory_id FROM memories_fts WHERE memories_fts MATCH ?1 ORDER BY rank LIMIT 10");
  if (!stmt || !stmt->bind(1, std::string(kKeywordMatch))) std::abort();
  std::vector<std::string> ids;
  while (stmt->step().value_or(false)) ids.push_back(stmt->get<std::string>(0).value_or(""));
  benchmark::DoNotOptimize(ids.data());
}

// Times `bare` as often as the benchmark ran and reports the ratio.
template <class Bare>
void report_ratio(benchmark::State& state, std::chrono::nanoseconds recall_total, Bare bare) {
  const auto n = std::max<std::int64_t>(state.iterations(), 1);
  const auto started = std::chrono::steady_clock::now();
  for (std::int64_t i = 0; i < n; ++i) bare();
  const auto bare_total = std::chrono::steady_clock::now() - started;
  state.counters["x_bare"] = static_cast<double>(recall_total.count()) / static_cast<double>(bare_total.count());
}

template <class Recall, class Bare>
void run(benchmark::State& state, Recall recall, Bare bare) {
  Corpus& c = corpus();
  std::chrono::nanoseconds total{0};
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    auto found = recall(c);
    total += std::chrono::steady_clock::now() - started;
    if (!found || found->size() != kRecalled) state.SkipWithError("recall did not give 10 memories");
    benchmark::DoNotOptimize(found);
  }
  report_ratio(state, total, [&] { bare(c); });
}

void BM_RecallByVector(benchmark::State& state) {
  run(state,
      [](Corpus& c) {
        return c.store->recall("", kRecalled, types::MemoryFilter::radur(c.agent), std::span<const float>(c.query),
                               false);
      },
      bare_scan);
}
BENCHMARK(BM_RecallByVector)->Unit(benchmark::kMillisecond);

void BM_RecallByKeyword(benchmark::State& state) {
  run(state,
      [](Corpus& c) {
        return c.store->recall(kKeywordQuery, kRecalled, types::MemoryFilter::radur(c.agent), std::nullopt, false);
      },
      bare_fts);
}
BENCHMARK(BM_RecallByKeyword)->Unit(benchmark::kMillisecond);

void BM_RecallFused(benchmark::State& state) {
  run(state,
      [](Corpus& c) {
        return c.store->recall(kKeywordQuery, kRecalled, types::MemoryFilter::radur(c.agent),
                               std::span<const float>(c.query), false);
      },
      [](Corpus& c) {
        bare_fts(c);
        bare_scan(c);
      });
}
BENCHMARK(BM_RecallFused)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
