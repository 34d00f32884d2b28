// A per-session wipe and a full branch of one session of 1,000 messages,
// through the kernel's operations (turn locks, ownership check, the load of
// the history, the store's statements, the seeding of the fresh session),
// beside the bare SQL statements of the same row work: for the wipe, the read
// of the message rows and the two deletes in one transaction; for the branch,
// the copy of the session row, its message rows and their full-text rows
// with INSERT ... SELECT. The export of the same session as the export route
// makes it (the kernel's session operation and the document's JSON text)
// stands beside the bare reads of the session row and its message rows.
// Report each kernel figure over its bare one as a ratio.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "scratch_dir.h"
#include "core/sqlite/transaction.h"
#include "core/serde/serde.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/session_ops_port.h"
#include "kernel/boot/boot.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/sessions/session_ops.h"
#include "kernel/sessions/session_wipe.h"

namespace {

namespace kernel = corvexa::kernel;
namespace memory = corvexa::memory;
namespace types = corvexa::types;
using corvexa::bench::ScratchDir;

constexpr std::size_t kMessages = 1000;

// Questions and answers, every tenth answer a tool call with its result.
memory::Session thousand_messages(const types::RadurId& owner) {
  using B = types::ContentBlock;
  memory::Session s = memory::Session::create(owner);
  // Of the 1,000 messages the 500 even ones are questions, the 100 with i % 10 == 1 (1, 11 and so
  // on to 991) carry a tool call, and the other 400 are plain replies.
  for (std::size_t i = 0; i < kMessages; ++i) {
    const std::string n = std::to_string(i);
    if (i % 2 == 0) {
      s.push_message(types::Message::user("What changed in release " + n + " of the harbour schedule?"));
    } else if (i % 10 == 1) {
      s.push_message(types::Message::user_with_blocks(
          {B::ToolUse{"t" + n, "file_read", corvexa::Json{{"path", "notes/" + n + ".md"}}, std::nullopt},
           B::ToolResult{"t" + n, "file_read", "ferries now leave at ten past the hour", false,
                         types::ToolExecutionStatus::Completed, std::nullopt}}));
      // The role is changed on the message already in the session, so that the call and its
      // result, joined by a shared id (t11 for i = 11), stand as an answer.
      s.messages.back().role = types::Role::Assistant;
    } else {
      s.push_message(types::Message::assistant("Release " + n + " moved the evening ferry by ten minutes."));
    }
  }
  return s;
}

// A booted kernel with one agent in a scratch folder of its own. A null `kernel` after
// construction is the one sign of failure, and each benchmark returns on it before using `radur`
// or memory(), which dereferences the kernel. `dir` is declared first and so removed last, after
// the destructor has shut the kernel down. Google Benchmark may enter a function several times;
// each entry boots a new Home outside the timed loop.
struct Home {
  ScratchDir dir;
  std::shared_ptr<kernel::CorvexaKernel> kernel;
  types::RadurId radur;

  explicit Home(benchmark::State& state) {
    auto booted = kernel::boot(dir.path());
    if (!booted) {
      state.SkipWithError(booted.error().display().c_str());
      return;
    }
    kernel = *booted;
    types::RadurManifest manifest;
    manifest.name = "bench";
    manifest.model.provider = "fake-local";
    manifest.model.model = "gpt-4o";
    manifest.model.base_url = "http://127.0.0.1:9";
    auto id = kernel->spawn_radur(manifest);
    if (!id) {
      state.SkipWithError(id.error().display().c_str());
      // Without this a failed spawn would leave a non-null kernel beside a `radur` that was never
      // set, and the benchmark would go on.
      kernel.reset();
      return;
    }
    radur = *id;
  }
  ~Home() {
    if (kernel) kernel->shutdown();
  }
  const memory::MemorySubstrate& memory() const { return *kernel->memory_substrate(); }
  bool store(const memory::Session& session) const { return memory().save_session(session).has_value(); }
};

void BM_ResetSession1000(benchmark::State& state) {
  Home home(state);
  if (!home.kernel) return;
  const memory::Session session = thousand_messages(home.radur);
  for (auto _ : state) {
    // The wipe removes what was saved, so each round stores the session again under the same id,
    // with the clock stopped to keep the save out of the figure.
    state.PauseTiming();
    if (!home.store(session)) state.SkipWithError("save failed");
    state.ResumeTiming();
    auto wiped = kernel::wipe_sessions(*home.kernel, home.radur, session.id, false);
    if (!wiped) state.SkipWithError(wiped.error().display().c_str());
  }
}
BENCHMARK(BM_ResetSession1000)->Unit(benchmark::kMillisecond);

void BM_BareResetStatements(benchmark::State& state) {
  Home home(state);
  if (!home.kernel) return;
  const memory::Session session = thousand_messages(home.radur);
  const std::string id = session.id.to_string();
  for (auto _ : state) {
    state.PauseTiming();
    if (!home.store(session)) state.SkipWithError("save failed");
    state.ResumeTiming();
    // Fetched with the clock running, so the cost of getting a pool connection is part of the bare
    // figure. `stmt` and `tx` are declared after it and therefore destroyed before it.
    auto c = home.memory().pool()->get();
    if (!c) {
      state.SkipWithError("no connection");
      return;
    }
    auto stmt = (*c)->prepare("SELECT message FROM session_messages WHERE session_id = ?1 ORDER BY seq");
    if (!stmt || !stmt->bind_all(id)) state.SkipWithError("select failed");
    while (stmt && stmt->step().value_or(false)) benchmark::DoNotOptimize(stmt->read_blob(0));
    // Immediate takes the write lock at the start, so the deletes need not upgrade a read lock
    // midway.
    auto tx = corvexa::core::sqlite::Transaction::begin(**c, corvexa::core::sqlite::TransactionBehavior::Immediate);
    // The full-text rows need a delete of their own, because a virtual table takes no part in
    // foreign keys. The chain stops at the first failure, so the commit is tried only when both
    // deletes worked.
    if (!tx || !(*c)->execute("DELETE FROM sessions_fts WHERE session_id = ?1", id) ||
        !(*c)->execute("DELETE FROM sessions WHERE id = ?1", id) || !tx->commit()) {
      state.SkipWithError("delete failed");
    }
  }
}
BENCHMARK(BM_BareResetStatements)->Unit(benchmark::kMillisecond);

void BM_BranchSession1000(benchmark::State& state) {
  Home home(state);
  if (!home.kernel) return;
  const memory::Session session = thousand_messages(home.radur);
  if (!home.store(session)) state.SkipWithError("save failed");
  for (auto _ : state) {
    // 999 is the index of the last message, so the branch covers the whole history. Each round
    // branches from the same source, saved once before the loop.
    auto branch = kernel::branch_session(*home.kernel, home.radur, session.id, kMessages - 1);
    if (!branch) {
      state.SkipWithError(branch.error().display().c_str());
      return;
    }
    // Dropping the branch untimed keeps the tables from growing round by round, which would make
    // later rounds work on a larger database.
    state.PauseTiming();
    (void)home.memory().sessions().delete_session(branch->id);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BranchSession1000)->Unit(benchmark::kMillisecond);

void BM_BareBranchStatements(benchmark::State& state) {
  Home home(state);
  if (!home.kernel) return;
  const memory::Session session = thousand_messages(home.radur);
  if (!home.store(session)) state.SkipWithError("save failed");
  const std::string source = session.id.to_string();
  for (auto _ : state) {
    const std::string copy = types::SessionId::random().to_string();
    auto c = home.memory().pool()->get();
    if (!c) {
      state.SkipWithError("no connection");
      return;
    }
    auto tx = corvexa::core::sqlite::Transaction::begin(**c, corvexa::core::sqlite::TransactionBehavior::Immediate);
    // The new row takes a literal 0 as context_window_tokens and the source's id as branched_from.
    // `seq` is copied unchanged, so the copy reads back in the same order. Each step runs only if
    // the one before succeeded, and the commit comes last.
    const bool copied =
        tx &&
        (*c)->execute("INSERT INTO sessions (id, radur_id, messages, context_window_tokens, message_count, created_at, "
                      "updated_at, label, branched_from) SELECT ?1, radur_id, messages, 0, message_count, created_at, "
                      "updated_at, label, id FROM sessions WHERE id = ?2",
                      copy, source) &&
        (*c)->execute("INSERT INTO session_messages (session_id, seq, message) SELECT ?1, seq, message FROM "
                      "session_messages WHERE session_id = ?2",
                      copy, source) &&
        (*c)->execute("INSERT INTO sessions_fts (session_id, radur_id, content) SELECT ?1, radur_id, content FROM "
                      "sessions_fts WHERE session_id = ?2",
                      copy, source) &&
        tx->commit();
    if (!copied) state.SkipWithError("copy failed");
    // A successful commit has already released the write lock, which the delete needs, although
    // `tx` and `c` are still in scope.
    state.PauseTiming();
    (void)home.memory().sessions().delete_session(*types::SessionId::parse(copy));
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BareBranchStatements)->Unit(benchmark::kMillisecond);

void BM_ExportSession1000(benchmark::State& state) {
  Home home(state);
  if (!home.kernel) return;
  const memory::Session session = thousand_messages(home.radur);
  if (!home.store(session)) state.SkipWithError("save failed");
  // Made once, outside the timing. Being declared after `home`, the ports are destroyed before the
  // kernel is shut down.
  const kernel::KernelPorts ports = kernel::make_kernel_ports(home.kernel);
  for (auto _ : state) {
    auto document = ports.session_ops->export_session(home.radur, session.id);
    if (!document) {
      state.SkipWithError(document.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(corvexa::serde::to_json(*document));
  }
}
BENCHMARK(BM_ExportSession1000)->Unit(benchmark::kMillisecond);

void BM_BareExportStatements(benchmark::State& state) {
  Home home(state);
  if (!home.kernel) return;
  const memory::Session session = thousand_messages(home.radur);
  if (!home.store(session)) state.SkipWithError("save failed");
  const std::string id = session.id.to_string();
  for (auto _ : state) {
    auto c = home.memory().pool()->get();
    if (!c) {
      state.SkipWithError("no connection");
      return;
    }
    auto row = (*c)->prepare("SELECT radur_id, context_window_tokens, label FROM sessions WHERE id = ?1");
    if (!row || !row->bind_all(id) || !row->step().value_or(false)) state.SkipWithError("row read failed");
    // Messages are taken as raw blobs in `seq` order and not decoded, so decoding and building the
    // document show up only in the kernel's figure.
    auto stmt = (*c)->prepare("SELECT message FROM session_messages WHERE session_id = ?1 ORDER BY seq");
    if (!stmt || !stmt->bind_all(id)) state.SkipWithError("select failed");
    while (stmt && stmt->step().value_or(false)) benchmark::DoNotOptimize(stmt->read_blob(0));
  }
}
BENCHMARK(BM_BareExportStatements)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
