// The session list and the session search over 10,000 sessions of 20 agents,
// each beside the bare SQLite work of the same statements (prepared, bound,
// stepped and every column read through the C interface, nothing decoded):
//   - one page of 50 of the list of all sessions, with spend, labels and
//     durations (the store also decodes each listed history);
//   - one page of 50 full-text hits with snippets, over all agents and within
//     one agent (the store also escapes each snippet).
#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "core/sqlite/transaction.h"
#include "core/uuid.h"
#include "memory/db/database.h"
#include "memory/session/session_store.h"
#include "scratch_dir.h"

namespace {

namespace memory = corvexa::memory;
namespace types = corvexa::types;

// Sessions go to the agents in turn, so each of the 20 owns 500. Every benchmark here treats a
// page of other than 50 rows as a failure, so these numbers must leave 50 sessions past offset
// 5,000 and 50 search hits within one agent.
constexpr int kSessions = 10'000;
constexpr int kAgents = 20;
constexpr int kMessagesPerSession = 8;
constexpr std::int64_t kPage = 50;

const char* const kWords[] = {"harbour", "lantern", "quarry", "meadow", "copper", "willow", "summit", "ember"};

// A short conversation whose words vary with `n`, every message timestamped.
memory::Session conversation(types::RadurId agent, int n) {
  memory::Session s = memory::Session::create(agent);
  const auto start = corvexa::core::now_utc();
  for (int i = 0; i < kMessagesPerSession; ++i) {
    // Eight messages step through the eight words, so each session gets every word: with n = 6,
    // message i = 6 gives (6 + 6) % 8 = 4, copper. As every text also says history, all 10,000
    // sessions hold both search words. Fewer messages or more words could break that.
    const std::string word = kWords[(n + i) % 8];
    std::string text = "Tell me about the " + word + " near site " + std::to_string(n) + ", and the <b>" +
                       kWords[(n * 3 + i) % 8] + "</b> & its history in a few lines.";
    types::Message m = i % 2 == 0 ? types::Message::user(text) : types::Message::assistant("The " + text);
    m.timestamp = start + std::chrono::seconds(i);
    s.push_message(std::move(m));
  }
  return s;
}

// The filled database that all benchmarks here read. The constructor stops at the first failure
// and leaves the reason in `error`, which ready() turns into a skipped benchmark. `dir` is
// declared first so that it is destroyed last, after the store and the pool.
struct World {
  corvexa::bench::ScratchDir dir;
  std::shared_ptr<memory::ConnectionPool> pool;
  std::unique_ptr<memory::SessionStore> store;
  sqlite3* bare = nullptr;
  types::RadurId first_agent;
  std::string error;

  World() {
    auto opened = memory::open_database(dir.path() / "corvexa.db", 4);
    if (!opened) {
      error = opened.error().display();
      return;
    }
    pool = *opened;
    store = std::make_unique<memory::SessionStore>(pool);
    std::vector<types::RadurId> agents;
    for (int a = 0; a < kAgents; ++a) agents.push_back(types::RadurId::random());
    first_agent = agents[0];
    for (int n = 0; n < kSessions; ++n) {
      const memory::Session s = conversation(agents[n % kAgents], n);
      if (auto saved = store->save_session(s); !saved) {
        error = saved.error().display();
        return;
      }
      auto c = pool->get();
      // One usage row per session, so the list's subselects each sum a single row: 10 + 20 = 30
      // tokens and a cost of 0.01.
      if (!c || !(*c)->execute("INSERT INTO usage_events (id, radur_id, timestamp, model, input_tokens, "
                               "output_tokens, cost_usd, session_id) VALUES (?1, ?2, ?3, 'm', 10, 20, 0.01, ?4)",
                               corvexa::core::Uuid::new_v4().to_string(), s.radur_id.to_string(),
                               corvexa::core::format_rfc3339_offset(corvexa::core::now_utc()), s.id.to_string())) {
        error = "usage insert failed";
        return;
      }
    }
    // Opened after the fill and read-only: the bare statements see the same committed rows as the
    // store, cannot alter them and bypass the pool.
    if (sqlite3_open_v2((dir.path() / "corvexa.db").c_str(), &bare, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      error = "bare open failed";
    }
  }
  ~World() { sqlite3_close(bare); }
};

World& world() {
  // Built at the first call and kept until the program ends, so the 10,000 saves are paid once
  // however often a benchmark function is entered. A failed build is kept too.
  static World w;
  return w;
}

bool ready(benchmark::State& state) {
  // Has to run before the timing loop: this call may build the world, and inside the loop that
  // would be timed.
  if (world().error.empty()) return true;
  state.SkipWithError(world().error.c_str());
  return false;
}

// Prepares, binds (text, then integers), steps every row and reads every
// column; answers the rows read.
template <class Bind>
int bare_run(sqlite3* db, const char* sql, Bind bind) {
  // Stays null when the SQL does not compile. Stepping a null statement gives no row, so the
  // answer is 0 and the paged callers report a failure.
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  bind(stmt);
  int rows = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      // Reading by the stored type avoids conversions inside SQLite, which would add to the bare
      // figure. Text takes the default branch and is fetched as pointer, then length.
      switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_INTEGER: benchmark::DoNotOptimize(sqlite3_column_int64(stmt, i)); break;
        case SQLITE_FLOAT: benchmark::DoNotOptimize(sqlite3_column_double(stmt, i)); break;
        case SQLITE_NULL: break;
        default:
          benchmark::DoNotOptimize(sqlite3_column_blob(stmt, i));
          benchmark::DoNotOptimize(sqlite3_column_bytes(stmt, i));
      }
    }
    ++rows;
  }
  sqlite3_finalize(stmt);
  return rows;
}

void BM_SessionListPage(benchmark::State& state) {
  if (!ready(state)) return;
  for (auto _ : state) {
    // range(0) is the offset: 0 asks for the first page, 5000 for one halfway down the list.
    auto page = world().store->list_sessions_paginated(kPage, state.range(0));
    if (!page || page->sessions.size() != kPage) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_SessionListPage)->Arg(0)->Arg(5000)->Unit(benchmark::kMicrosecond);

void BM_SessionListPageBare(benchmark::State& state) {
  if (!ready(state)) return;
  const std::int64_t offset = state.range(0);
  for (auto _ : state) {
    bare_run(world().bare, "SELECT COUNT(*) FROM sessions", [](sqlite3_stmt*) {});
    // Each returned row costs two sums over usage_events, 0 for a session without usage, and a
    // look-up of the agent's default workspace when the session has none of its own. Offset 5000
    // yields rows 5,001 to 5,050, newest first.
    const int rows = bare_run(
        world().bare,
        "SELECT s.id, s.radur_id, s.messages, s.context_window_tokens, s.created_at, s.label, s.message_count, "
        "s.pinned, "
        "COALESCE((SELECT SUM(u.cost_usd) FROM usage_events u WHERE u.session_id = s.id), 0.0), "
        "COALESCE((SELECT SUM(u.input_tokens + u.output_tokens) FROM usage_events u WHERE u.session_id = s.id), 0), "
        "COALESCE(s.workspace_id, (SELECT w.id FROM workspaces w WHERE w.radur_id = s.radur_id AND w.is_default = 1 "
        "LIMIT 1)) FROM sessions s ORDER BY s.created_at DESC LIMIT ?1 OFFSET ?2",
        [&](sqlite3_stmt* stmt) {
          sqlite3_bind_int64(stmt, 1, kPage);
          sqlite3_bind_int64(stmt, 2, offset);
        });
    if (rows != kPage) state.SkipWithError("bare list failed");
  }
}
BENCHMARK(BM_SessionListPageBare)->Arg(0)->Arg(5000)->Unit(benchmark::kMicrosecond);

// range(0): 1 searches within the first agent, 0 over all agents.
void BM_SessionSearch(benchmark::State& state) {
  if (!ready(state)) return;
  const std::optional<types::RadurId> agent =
      state.range(0) ? std::optional(world().first_agent) : std::nullopt;
  for (auto _ : state) {
    auto hits = world().store->search_sessions_paginated("copper history", agent, kPage, 0);
    if (!hits || hits->size() != kPage) state.SkipWithError("search failed");
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_SessionSearch)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_SessionSearchBare(benchmark::State& state) {
  if (!ready(state)) return;
  const std::string agent = world().first_agent.to_string();
  const bool filtered = state.range(0) != 0;
  for (auto _ : state) {
    const int rows = bare_run(
        world().bare,
        filtered ? "SELECT session_id, radur_id, snippet(sessions_fts, 2, '<b>', '</b>', '...', 32), rank "
                   "FROM sessions_fts WHERE content MATCH ?1 AND radur_id = ?2 ORDER BY rank, session_id "
                   "LIMIT ?3 OFFSET ?4"
                 : "SELECT session_id, radur_id, snippet(sessions_fts, 2, '<b>', '</b>', '...', 32), rank "
                   "FROM sessions_fts WHERE content MATCH ?1 ORDER BY rank, session_id LIMIT ?2 OFFSET ?3",
        [&](sqlite3_stmt* stmt) {
          // A running index, because the agent filter shifts the later placeholders: with it LIMIT
          // and OFFSET are ?3 and ?4, without it ?2 and ?3.
          int i = 1;
          sqlite3_bind_text(stmt, i++, "\"copper\" \"history\"", -1, SQLITE_STATIC);
          // SQLITE_STATIC makes SQLite keep the pointer instead of copying the text, so `agent`
          // must outlive the statement; it does, as bare_run finalizes before it returns.
          if (filtered) sqlite3_bind_text(stmt, i++, agent.c_str(), -1, SQLITE_STATIC);
          sqlite3_bind_int64(stmt, i++, kPage);
          sqlite3_bind_int64(stmt, i, 0);
        });
    if (rows != kPage) state.SkipWithError("bare search failed");
  }
}
BENCHMARK(BM_SessionSearchBare)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
