// The shared task queue on a real database file: claiming one task from a
// backlog of 10,000 pending tasks, and a whole post/claim/complete cycle over
// that backlog, each beside the bare statements that do the same rows' work
// (an indexed SELECT and an UPDATE by id, plus the INSERT for the cycle) on
// the same file. The ratio of the two is the store's own cost.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "core/time.h"
#include "core/uuid.h"
#include "memory/db/database.h"
#include "memory/task_queue_store.h"
#include "scratch_dir.h"

namespace {

namespace memory = corvexa::memory;
using corvexa::bench::ScratchDir;

constexpr int kBacklog = 10000;

struct Fixture {
  ScratchDir dir;
  std::shared_ptr<memory::ConnectionPool> pool;
  std::unique_ptr<memory::TaskQueueStore> store;

  Fixture() {
    auto opened = memory::open_database(dir.path() / "corvexa.db", 4);
    if (!opened) std::abort();
    pool = *opened;
    store = std::make_unique<memory::TaskQueueStore>(pool);
    for (int i = 0; i < kBacklog; ++i) {
      if (!store->task_post(memory::NewTask{"task " + std::to_string(i), "", std::nullopt, "bench", 0, std::nullopt}, {})) {
        std::abort();
      }
    }
  }
  // Puts a claimed task back, so the backlog stays at its size.
  void unclaim(const std::string& id) {
    auto c = pool->get();
    if (!c || !(*c)->execute("UPDATE task_queue SET status = 'pending', assigned_to = '', claimed_at = NULL WHERE id = ?1", id)) {
      std::abort();
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_TaskClaim(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto task = f.store->task_claim("radur-a", std::nullopt);
    if (!task || !*task) std::abort();
    state.PauseTiming();
    f.unclaim((**task)["id"].get<std::string>());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TaskClaim);

// The same row work with nothing around it: the best pending row by the
// status and priority index, then the compare-and-set update.
void BM_BareSelectUpdate(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    std::string id;
    {
      auto c = f.pool->get();
      if (!c) std::abort();
      auto found = (*c)->query_row<std::string>(
          "SELECT id FROM task_queue WHERE status = 'pending' ORDER BY priority DESC LIMIT 1");
      if (!found) std::abort();
      id = *found;
      if (!(*c)->execute(
              "UPDATE task_queue SET status = 'in_progress', assigned_to = ?2 WHERE id = ?1 AND status = 'pending'", id,
              "radur-a")) {
        std::abort();
      }
    }
    state.PauseTiming();
    f.unclaim(id);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BareSelectUpdate);

void BM_TaskPostClaimComplete(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto id = f.store->task_post(memory::NewTask{"cycle", "", std::nullopt, "bench", 1, std::nullopt}, {1000000, 1000000});
    if (!id) std::abort();
    auto task = f.store->task_claim("radur-a", std::nullopt);
    if (!task || !*task) std::abort();
    if (!f.store->task_complete(*id, "done", "radur-a")) std::abort();
  }
}
BENCHMARK(BM_TaskPostClaimComplete);

// The bare statements of one cycle: the insert, the indexed select, the claim
// update and the completion update.
void BM_BareCycle(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto c = f.pool->get();
    if (!c) std::abort();
    const std::string id = corvexa::core::Uuid::new_v4().to_string();
    const std::string now = corvexa::core::format_rfc3339_offset(corvexa::core::now_utc());
    if (!(*c)->execute("INSERT INTO task_queue (id, radur_id, task_type, payload, status, priority, created_at, title) "
                       "VALUES (?1, 'bench', 'cycle', x'', 'pending', 1, ?2, 'cycle')",
                       id, now)) {
      std::abort();
    }
    auto best = (*c)->query_row<std::string>(
        "SELECT id FROM task_queue WHERE status = 'pending' ORDER BY priority DESC LIMIT 1");
    if (!best) std::abort();
    if (!(*c)->execute("UPDATE task_queue SET status = 'in_progress', assigned_to = 'radur-a' WHERE id = ?1", *best) ||
        !(*c)->execute("UPDATE task_queue SET status = 'completed', result = 'done' WHERE id = ?1", *best)) {
      std::abort();
    }
  }
}
BENCHMARK(BM_BareCycle);

}  // namespace

BENCHMARK_MAIN();
