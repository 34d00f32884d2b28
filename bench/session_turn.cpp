// What storing one turn costs at turn 10 and at turn 1,000 of one session:
// the turn's two new messages (the user's and the reply) saved into a session
// that already holds 2 x (turn - 1) messages. The bare work of that step is
// one INSERT of the two encoded messages and one commit (BM_BareTurnInsert);
// report each figure as its ratio to it, and turn 1,000 against turn 10.
// BM_TurnLoad times the load at the start of a turn, which reads the whole
// history the model is sent and so grows with it.
#include <benchmark/benchmark.h>

#include <string>

#include "scratch_store.h"
#include "core/serde/serde.h"
#include "core/sqlite/transaction.h"
#include "memory/db/database.h"
#include "memory/session/session_store.h"

namespace {

namespace memory = corvexa::memory;
namespace types = corvexa::types;
namespace serde = corvexa::serde;
namespace sqlite = corvexa::core::sqlite;

using corvexa::bench::ScratchDir;

types::Message user_text(std::size_t turn) {
  return types::Message::user("Please look up the weather for city number " + std::to_string(turn) +
                              " and summarise it.");
}

types::Message reply_text(std::size_t turn) {
  types::Message m = types::Message::assistant("Here is what I found for city " + std::to_string(turn) +
                                               ": mild, light wind, no rain expected today.");
  return m;
}

// A stored session that has had `turns` - 1 turns, about to take its next.
struct Fixture : corvexa::bench::ScratchStore {
  memory::Session base;

  Fixture(benchmark::State& state, std::size_t turns) : ScratchStore(state, 2) {
    if (!store) return;
    base = memory::Session::create(types::RadurId::random());
    for (std::size_t t = 1; t < turns; ++t) {
      base.push_message(user_text(t));
      base.push_message(reply_text(t));
    }
    if (!store->save_session(base)) state.SkipWithError("first save failed");
  }

  // Puts the stored session back as it was before the turn (not timed): the
  // two appended rows and their full-text rows go, and the session row takes
  // the earlier generation and count again. Rewriting the history instead
  // would churn the full-text index and bill its merges to the next turn.
  void restore(benchmark::State& state) {
    auto c = pool->get();
    const std::string id = base.id.to_string();
    const auto kept = static_cast<std::int64_t>(base.messages.size());
    const bool done =
        c && (*c)->execute("DELETE FROM sessions_fts WHERE rowid IN (SELECT fts_rowid FROM session_messages WHERE "
                           "session_id = ?1 AND seq >= ?2)",
                           id, kept) &&
        (*c)->execute("DELETE FROM session_messages WHERE session_id = ?1 AND seq >= ?2", id, kept) &&
        (*c)->execute("UPDATE sessions SET messages_generation = ?2, message_count = ?3 WHERE id = ?1", id,
                      static_cast<std::int64_t>(base.messages_generation), kept);
    if (!done) state.SkipWithError("restore failed");
  }
};

// The exit of turn `range(0)`: the loaded session grows by two messages and
// is saved.
void BM_TurnSave(benchmark::State& state) {
  const auto turn = static_cast<std::size_t>(state.range(0));
  Fixture f(state, turn);
  if (!f.store) return;
  // Copied and dropped while the clock is stopped: the copy is the test's.
  memory::Session session;
  for (auto _ : state) {
    state.PauseTiming();
    session = f.base;
    state.ResumeTiming();
    session.push_message(user_text(turn));
    session.push_message(reply_text(turn));
    auto saved = f.store->save_session(session);
    if (!saved) state.SkipWithError(saved.error().display().c_str());
    state.PauseTiming();
    f.restore(state);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TurnSave)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond)->Iterations(300);

// The bare step: the two encoded messages inserted as rows of a plain table,
// and the commit.
void BM_BareTurnInsert(benchmark::State& state) {
  ScratchDir dir;
  auto opened = memory::open_database(dir.path() / "corvexa.db", 1);
  if (!opened) {
    state.SkipWithError(opened.error().display().c_str());
    return;
  }
  auto c = (*opened)->get();
  if (!c || !(*c)->execute_batch("CREATE TABLE bare (k INTEGER PRIMARY KEY, message BLOB NOT NULL);")) {
    state.SkipWithError("setup failed");
    return;
  }
  const auto user = serde::to_msgpack(user_text(10));
  const auto reply = serde::to_msgpack(reply_text(10));
  for (auto _ : state) {
    auto tx = sqlite::Transaction::begin(**c, sqlite::TransactionBehavior::Immediate);
    if (!tx || !(*c)->execute("INSERT INTO bare (message) VALUES (?1), (?2)", sqlite::Blob{user}, sqlite::Blob{reply}) ||
        !tx->commit()) {
      state.SkipWithError("insert failed");
      return;
    }
  }
}
BENCHMARK(BM_BareTurnInsert)->Unit(benchmark::kMicrosecond);

// The start of turn `range(0)`: the session read back whole.
void BM_TurnLoad(benchmark::State& state) {
  Fixture f(state, static_cast<std::size_t>(state.range(0)));
  if (!f.store) return;
  for (auto _ : state) {
    auto loaded = f.store->get_session(f.base.id);
    if (!loaded || !*loaded) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_TurnLoad)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
