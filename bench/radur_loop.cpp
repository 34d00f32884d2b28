// The agent loop's own cost for one turn of two iterations (one tool call,
// then the final reply) against an in-process driver and tool that answer at
// once, beside the cost of the same two driver calls made bare. The
// difference is what the loop adds per turn. Session saves are left out
// (an incognito turn) so that SQLite does not hide the loop's cost.

#include <benchmark/benchmark.h>

#include <atomic>

#include "runtime/turn/radur_loop.h"

namespace {

using namespace corvexa;

// Answers a tool call on even calls and a text reply on odd ones.
class InstantDriver : public llm::LlmDriver {
 public:
  llm::CompletionResult complete(llm::CompletionRequest request) override {
    benchmark::DoNotOptimize(request);
    llm::CompletionResponse r;
    r.usage = {120, 12, 0, 0};
    if (calls_++ % 2 == 0) {
      r.content.push_back(types::ContentBlock::ToolUse{"call_1", "lookup", Json{{"q", "oslo"}}, std::nullopt});
      r.tool_calls.push_back({"call_1", "lookup", Json{{"q", "oslo"}}});
      r.stop_reason = llm::StopReason::ToolUse;
    } else {
      r.content.push_back(types::ContentBlock::Text{"Oslo is the capital of Norway.", std::nullopt});
    }
    return r;
  }

 private:
  std::atomic<std::uint64_t> calls_{0};
};

class InstantTool : public runtime::turn::ToolExecutor {
 public:
  std::expected<runtime::turn::ExecutedToolCall, types::CorvexaError> execute(const types::ToolCall& call,
                                                                        runtime::turn::TurnContext&) override {
    runtime::turn::ExecutedToolCall out;
    out.result.tool_use_id = call.id;
    out.result.content = "Oslo, population 700000";
    out.model_text = out.result.content;
    return out;
  }
};

types::RadurManifest manifest() {
  types::RadurManifest m;
  m.name = "bench";
  m.model.provider = "local";
  m.model.model = "m";
  m.model.context_window = 128000;  // known: no catalogue warning per turn
  return m;
}

void BM_TwoIterationTurn(benchmark::State& state) {
  const types::RadurManifest m = manifest();
  auto driver = std::make_shared<InstantDriver>();
  InstantTool tool;
  runtime::turn::LoopOptions options;
  options.incognito = true;
  for (auto _ : state) {
    memory::Session session = memory::Session::create(types::RadurId::from_name("bench"));
    runtime::turn::TurnInputs in;
    in.manifest = &m;
    in.user_message = "What is the capital of Norway?";
    in.session = &session;
    in.driver = driver;
    in.available_tools = {{"lookup", "Looks things up", Json{{"type", "object"}}}};
    in.tools = &tool;
    in.cooldown = nullptr;
    in.artifact_dir = "/nonexistent";
    runtime::turn::TurnContext context;
    auto result = runtime::turn::run_radur_loop(in, options, context);
    if (!result || result->iterations != 2) state.SkipWithError("turn failed");
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_TwoIterationTurn);

// The same two model calls, built and made without the loop.
void BM_BareDriverCalls(benchmark::State& state) {
  InstantDriver driver;
  const std::vector<types::Message> history{types::Message::user("What is the capital of Norway?")};
  for (auto _ : state) {
    for (int i = 0; i < 2; ++i) {
      llm::CompletionRequest r;
      r.model = "m";
      r.messages = history;
      r.tools = std::vector<types::ToolDefinition>{{"lookup", "Looks things up", Json{{"type", "object"}}}};
      benchmark::DoNotOptimize(driver.complete(std::move(r)));
    }
  }
}
BENCHMARK(BM_BareDriverCalls);

}  // namespace

BENCHMARK_MAIN();
