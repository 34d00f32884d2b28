// The proactive-memory work around one agent turn, beside the cost of saving
// the same session (the work every turn already pays): rule-based extraction
// over a conversation of 200 messages, and rendering 100 recalled memories
// into the budgeted prompt section.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "memory/db/database.h"
#include "memory/session/session_store.h"
#include "scratch_dir.h"
#include "types/memory/memory_extractor.h"

namespace {

namespace memory = corvexa::memory;
namespace types = corvexa::types;
using corvexa::Json;

constexpr std::size_t kMessages = 200;
constexpr std::size_t kMemories = 100;

// The user's lines mention facts now and then; the assistant's never count.
std::string user_line(std::size_t i) {
  switch (i % 4) {
    case 0:
      return "I prefer short answers, and I work at Acme on the billing service " + std::to_string(i) + ".";
    case 1:
      return "We use Postgres and I'm debugging the nightly import job number " + std::to_string(i) + " again.";
    case 2:
      return "Could you look at the logs from yesterday and summarise what went wrong in run " + std::to_string(i) + "?";
    default:
      return "Thanks, that helps a lot; the goal is to ship the fix before the release on Friday.";
  }
}

std::string assistant_line(std::size_t i) {
  return "Here is what I found in run " + std::to_string(i) + ": the importer timed out twice while waiting on a lock.";
}

void BM_RuleExtraction200(benchmark::State& state) {
  std::vector<Json> messages;
  for (std::size_t i = 0; i < kMessages; ++i) {
    messages.push_back(Json{{"role", i % 2 == 0 ? "user" : "assistant"},
                            {"content", i % 2 == 0 ? user_line(i / 2) : assistant_line(i)}});
  }
  for (auto _ : state) benchmark::DoNotOptimize(types::extract_memories_by_rule(messages));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMessages));
}
BENCHMARK(BM_RuleExtraction200)->Unit(benchmark::kMicrosecond);

void BM_FormatMemories100(benchmark::State& state) {
  std::vector<types::MemoryItem> items;
  for (std::size_t i = 0; i < kMemories; ++i) {
    items.push_back(types::MemoryItem::create("User " + user_line(i), types::MemoryLevel::User));
  }
  for (auto _ : state) benchmark::DoNotOptimize(types::format_memories_with_budget(items));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMemories));
}
BENCHMARK(BM_FormatMemories100)->Unit(benchmark::kMicrosecond);

// The same 200 messages saved as a session: the reference cost of a turn's exit.
void BM_SaveSession200(benchmark::State& state) {
  corvexa::bench::ScratchDir dir;
  auto pool = memory::open_database(dir.path() / "corvexa.db", 2);
  if (!pool) {
    state.SkipWithError(pool.error().display().c_str());
    return;
  }
  memory::SessionStore store(*pool);
  memory::Session session = memory::Session::create(types::RadurId::random());
  for (std::size_t i = 0; i < kMessages; ++i) {
    session.push_message(types::Message::user(i % 2 == 0 ? user_line(i / 2) : assistant_line(i)));
    if (i % 2 == 1) session.messages.back().role = types::Role::Assistant;
  }
  for (auto _ : state) {
    auto saved = store.save_session(session);
    if (!saved) state.SkipWithError(saved.error().display().c_str());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMessages));
}
BENCHMARK(BM_SaveSession200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
