// Paging through all 10,000 memories of one agent, 100 a page (the largest
// page the memory routes serve), as GET /memory/agents/{id} does, beside two
// bare walks over the same rows with every column the listing reads, in the
// listing's order:
// - "x_offset": per page the count of the agent's live rows and one SELECT
//   with LIMIT and OFFSET, the statement a listing by position would use;
// - "x_keyset": one SELECT a page continuing after the last row of the one
//   before, the least row work a walk through every page can do.
// Each counter is the listing's time over the bare walk's.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "memory/db/database.h"
#include "memory/db/store_support.h"
#include "memory/knowledge/knowledge_store.h"
#include "memory/knowledge/memory_browse.h"
#include "memory/knowledge/proactive_memory_store.h"
#include "memory/knowledge/semantic_store.h"
#include "scratch_dir.h"

namespace {

using namespace corvexa;

constexpr std::size_t kMemories = 10'000;
constexpr std::size_t kPage = 100;

// One agent's memories, built once for the whole program.
struct Corpus {
  Corpus() {
    auto opened = memory::open_database(dir.path() / "corvexa.db", 4);
    if (!opened) std::abort();
    pool = *opened;
    const memory::SemanticStore semantic(pool);
    for (std::size_t i = 0; i < kMemories; ++i) {
      const std::string text = fmt::format("Note {}: the user prefers tea in the afternoon and coffee at dawn", i);
      const types::MemoryMetadata metadata{{"category", Json(i % 2 == 0 ? "preference" : "fact")}};
      if (!semantic.remember(agent, text, types::MemorySource::Conversation, "user_memory", metadata, std::nullopt,
                             std::nullopt)) {
        std::abort();
      }
    }
    store = std::make_unique<memory::ProactiveMemoryStore>(memory::KnowledgeStore(pool), memory::SemanticStore(pool),
                                                           types::ProactiveMemoryConfig{});
  }

  bench::ScratchDir dir;
  std::shared_ptr<memory::ConnectionPool> pool;
  std::unique_ptr<memory::ProactiveMemoryStore> store;
  types::RadurId agent = types::RadurId::from_name("bench-list");
  // An operator's guard: every namespace readable, personal data shown.
  memory::MemoryNamespaceGuard guard{types::UserMemoryAccess{{"*"}, {}, true, false, false}};
};

Corpus& corpus() {
  static Corpus c;
  return c;
}

// Every page through the listing; the number of memories seen.
std::size_t list_all(Corpus& c) {
  const std::string agent = c.agent.to_string();
  std::size_t seen = 0;
  for (std::size_t offset = 0;; offset += kPage) {
    auto page = memory::list_page_with_guard(*c.store, agent, std::nullopt, std::nullopt, offset, kPage, c.guard);
    if (!page) std::abort();
    seen += page->items.size();
    benchmark::DoNotOptimize(page->items.data());
    if (page->items.size() < kPage) return seen;
  }
}

// Every page through the bare statements; the number of rows read.
std::size_t bare_all(Corpus& c) {
  auto conn = memory::borrow(*c.pool);
  if (!conn) std::abort();
  const std::string agent = c.agent.to_string();
  std::size_t seen = 0;
  for (std::size_t offset = 0;; offset += kPage) {
    auto count = (*conn)->query_row<std::int64_t>(
        "SELECT COUNT(*) FROM memories WHERE deleted = 0 AND radur_id = ?1", agent);
    if (!count) std::abort();
    benchmark::DoNotOptimize(*count);
    auto stmt = (*conn)->prepare(
        "SELECT id, radur_id, content, source, scope, confidence, metadata, created_at, accessed_at, access_count, "
        "embedding, image_url, image_embedding, modality, embedding_model FROM memories WHERE deleted = 0 AND "
        "radur_id = ?1 ORDER BY created_at DESC, id DESC LIMIT ?2 OFFSET ?3");
    if (!stmt || !stmt->bind_all(agent, static_cast<std::int64_t>(kPage), static_cast<std::int64_t>(offset))) {
      std::abort();
    }
    std::size_t rows = 0;
    while (stmt->step().value_or(false)) {
      std::string id = stmt->get<std::string>(0).value_or("");
      std::string content = stmt->get<std::string>(2).value_or("");
      std::string metadata = stmt->get<std::string>(6).value_or("");
      benchmark::DoNotOptimize(id.data());
      benchmark::DoNotOptimize(content.data());
      benchmark::DoNotOptimize(metadata.data());
      ++rows;
    }
    seen += rows;
    if (rows < kPage) return seen;
  }
}

// Every page, each continuing after the last (creation time, id) of the
// page before; the number of rows read.
std::size_t keyset_all(Corpus& c) {
  auto conn = memory::borrow(*c.pool);
  if (!conn) std::abort();
  const std::string agent = c.agent.to_string();
  std::string after_time = "\xF4";  // above every stored time
  std::string after_id;
  std::size_t seen = 0;
  for (;;) {
    auto stmt = (*conn)->prepare(
        "SELECT id, radur_id, content, source, scope, confidence, metadata, created_at, accessed_at, access_count, "
        "embedding, image_url, image_embedding, modality, embedding_model FROM memories WHERE deleted = 0 AND "
        "radur_id = ?1 AND (created_at < ?2 OR (created_at = ?2 AND id < ?3)) ORDER BY created_at DESC, id DESC "
        "LIMIT ?4");
    if (!stmt || !stmt->bind_all(agent, after_time, after_id, static_cast<std::int64_t>(kPage))) {
      std::abort();
    }
    std::size_t rows = 0;
    while (stmt->step().value_or(false)) {
      after_id = stmt->get<std::string>(0).value_or("");
      std::string content = stmt->get<std::string>(2).value_or("");
      std::string metadata = stmt->get<std::string>(6).value_or("");
      after_time = stmt->get<std::string>(7).value_or("");
      benchmark::DoNotOptimize(content.data());
      benchmark::DoNotOptimize(metadata.data());
      ++rows;
    }
    seen += rows;
    if (rows < kPage) return seen;
  }
}

// `bare` run as often as the listing ran; the listing's time over its own.
template <class Bare>
double ratio_to(benchmark::State& state, std::chrono::nanoseconds listed, Bare bare) {
  const auto n = std::max<std::int64_t>(state.iterations(), 1);
  const auto started = std::chrono::steady_clock::now();
  for (std::int64_t i = 0; i < n; ++i) {
    if (bare() != kMemories) state.SkipWithError("a bare walk did not read every memory once");
  }
  const auto bare_total = std::chrono::steady_clock::now() - started;
  return static_cast<double>(listed.count()) / static_cast<double>(bare_total.count());
}

void BM_ListEveryPage(benchmark::State& state) {
  Corpus& c = corpus();
  std::chrono::nanoseconds total{0};
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    const std::size_t seen = list_all(c);
    total += std::chrono::steady_clock::now() - started;
    if (seen != kMemories) state.SkipWithError("the pages did not hold every memory once");
  }
  state.counters["x_offset"] = ratio_to(state, total, [&] { return bare_all(c); });
  state.counters["x_keyset"] = ratio_to(state, total, [&] { return keyset_all(c); });
}
BENCHMARK(BM_ListEveryPage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
