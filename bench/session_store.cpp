// Saving and loading one session of 1,000 messages (the work at every exit of
// an agent turn and at the start of the next): a save of an unchanged history
// (only the session row is written; see session_turn.cpp for a turn's
// appended messages), then the read and decoding of its message rows, beside
// the bare SELECT of those rows and their value trees.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "scratch_store.h"
#include "core/serde/serde.h"
#include "memory/db/database.h"
#include "memory/session/session_store.h"

namespace {

namespace fs = std::filesystem;
namespace memory = corvexa::memory;
namespace types = corvexa::types;
namespace serde = corvexa::serde;

constexpr std::size_t kMessages = 1000;

// A conversation of alternating turns: user texts, and assistant answers made
// of a text block, a tool call and its result, every message timestamped.
memory::Session conversation() {
  using B = types::ContentBlock;
  memory::Session s = memory::Session::create(types::RadurId::random());
  for (std::size_t i = 0; i < kMessages; ++i) {
    const std::string n = std::to_string(i);
    if (i % 2 == 0) {
      s.push_message(types::Message::user("Please look up the weather for city number " + n + " and summarise it."));
    } else {
      s.push_message(types::Message::user_with_blocks({
          B::Text{"Here is what I found for city " + n + ": mild, light wind, no rain expected today.", {}},
          B::ToolUse{"call-" + n, "weather", corvexa::Json{{"city", n}, {"units", "metric"}}, std::nullopt},
          B::ToolResult{"call-" + n, "weather", "{\"temp\":18,\"wind\":3}", false,
                        types::ToolExecutionStatus::Completed, std::nullopt},
      }));
      s.messages.back().role = types::Role::Assistant;
      s.routing_records.emplace(i, types::RoutingRecord{"model-a", "default"});
    }
  }
  return s;
}

struct Fixture : corvexa::bench::ScratchStore {
  memory::Session session = conversation();

  explicit Fixture(benchmark::State& state) : ScratchStore(state, 2) {
    if (store && !store->save_session(session)) state.SkipWithError("first save failed");
  }
};

// Saving an existing session again: the common case of a turn's exit.
void BM_SaveSession1000(benchmark::State& state) {
  Fixture f(state);
  if (!f.store) return;
  for (auto _ : state) {
    auto saved = f.store->save_session(f.session);
    if (!saved) state.SkipWithError(saved.error().display().c_str());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMessages));
}
BENCHMARK(BM_SaveSession1000)->Unit(benchmark::kMillisecond);

void BM_LoadSession1000(benchmark::State& state) {
  Fixture f(state);
  if (!f.store) return;
  for (auto _ : state) {
    auto loaded = f.store->get_session(f.session.id);
    if (!loaded || !*loaded) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(loaded);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMessages));
}
BENCHMARK(BM_LoadSession1000)->Unit(benchmark::kMillisecond);

// The yardsticks of a load: the bare SELECT of the message rows, then their
// value trees alone (`records` 0), or the trees read into the messages as
// every load did before records were read straight from the bytes (1).
void BM_LoadSessionBareSelectAndTree(benchmark::State& state) {
  Fixture f(state);
  if (!f.store) return;
  const bool records = state.range(0) != 0;
  const std::string id = f.session.id.to_string();
  for (auto _ : state) {
    auto c = f.pool->get();
    if (!c) {
      state.SkipWithError("no connection");
      return;
    }
    auto stmt = (*c)->prepare("SELECT message FROM session_messages WHERE session_id = ?1 ORDER BY seq");
    if (!stmt || !stmt->bind_all(id)) {
      state.SkipWithError("select failed");
      return;
    }
    while (stmt->step().value_or(false)) {
      auto blob = stmt->read_blob(0);
      if (!blob) {
        state.SkipWithError("no blob");
        return;
      }
      auto tree = serde::parse_msgpack(*blob, {.max_depth = 1024});
      if (!tree) state.SkipWithError("decode failed");
      if (records && tree) {
        serde::ReadContext ctx(serde::Source::MessagePack, /*may_consume=*/true);
        types::Message message;
        if (!serde::Codec<types::Message>::read(*tree, message, ctx)) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(message);
      }
      benchmark::DoNotOptimize(tree);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMessages));
}
BENCHMARK(BM_LoadSessionBareSelectAndTree)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The light read that skips the history.
void BM_SessionMeta(benchmark::State& state) {
  Fixture f(state);
  if (!f.store) return;
  for (auto _ : state) {
    auto meta = f.store->session_meta(f.session.id);
    benchmark::DoNotOptimize(meta);
  }
}
BENCHMARK(BM_SessionMeta)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
