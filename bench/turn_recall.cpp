// What memory and prompt set-up add to a turn: a one-iteration turn whose
// recall asks a semantic store of 200 memories (incognito, so no session
// save), beside the bare recall call the turn makes and the same turn with
// no store. The first difference is the turn's cost around its recall, the
// second the recall itself.

#include <benchmark/benchmark.h>

#include "memory/db/database.h"
#include "runtime/turn/radur_loop.h"
#include "scratch_dir.h"

namespace {

using namespace corvexa;

class InstantDriver : public llm::LlmDriver {
 public:
  llm::CompletionResult complete(llm::CompletionRequest request) override {
    benchmark::DoNotOptimize(request);
    llm::CompletionResponse r;
    r.usage = {120, 12, 0, 0};
    r.content.push_back(types::ContentBlock::Text{"You like green tea.", std::nullopt});
    return r;
  }
};

struct Store {
  Store() {
    auto pool = memory::open_database(dir.path() / "corvexa.db", 2);
    if (!pool) std::abort();
    substrate = std::make_unique<memory::MemorySubstrate>(*pool);
    for (int i = 0; i < 200; ++i) {
      const std::string text = i % 10 == 0 ? "Likes green tea, memory " + std::to_string(i)
                                           : "Works on the harbour project, note " + std::to_string(i);
      if (!substrate->remember(agent, text, types::MemorySource::Conversation, "semantic", {}, std::nullopt)) {
        std::abort();
      }
    }
  }
  bench::ScratchDir dir;
  types::RadurId agent = types::RadurId::from_name("bench");
  std::unique_ptr<memory::MemorySubstrate> substrate;
};

void run_turns(benchmark::State& state, memory::MemorySubstrate* substrate) {
  types::RadurManifest m;
  m.name = "bench";
  m.model.provider = "local";
  m.model.model = "m";
  m.model.context_window = 128000;
  m.model.system_prompt = "Be brief.";
  auto driver = std::make_shared<InstantDriver>();
  runtime::turn::LoopOptions options;
  options.incognito = true;
  for (auto _ : state) {
    memory::Session session = memory::Session::create(types::RadurId::from_name("bench"));
    runtime::turn::TurnInputs in;
    in.manifest = &m;
    in.user_message = "What tea do I like?";
    in.session = &session;
    in.memory = substrate;
    in.driver = driver;
    in.cooldown = nullptr;
    in.artifact_dir = "/nonexistent";
    runtime::turn::TurnContext context;
    auto result = runtime::turn::run_radur_loop(in, options, context);
    if (!result) state.SkipWithError("turn failed");
    benchmark::DoNotOptimize(result);
  }
}

void BM_TurnWithRecall(benchmark::State& state) {
  Store store;
  run_turns(state, store.substrate.get());
}
BENCHMARK(BM_TurnWithRecall);

void BM_TurnWithoutStore(benchmark::State& state) { run_turns(state, nullptr); }
BENCHMARK(BM_TurnWithoutStore);

// The recall call the turn makes, alone.
void BM_BareRecall(benchmark::State& state) {
  Store store;
  const types::MemoryFilter filter = types::MemoryFilter::radur(store.agent);
  for (auto _ : state) {
    auto found = store.substrate->recall("What tea do I like?", 120, filter);
    if (!found) state.SkipWithError("recall failed");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_BareRecall);

}  // namespace

BENCHMARK_MAIN();
