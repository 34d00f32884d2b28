// The end-of-turn work on a model's reply: recovering tool calls written as
// text (a plain prose reply, a reply with one tool-call block, and hostile
// replies of unclosed or nested braces at two sizes) and the text checks a
// reply passes before it becomes the turn's answer (directives, silent
// marker, scaffolding and progress leaks, retry classification). Each sits
// beside a bare baseline over the same bytes: one find per marker
// (BM_BareMarkerScan) or one JSON parse of the call's arguments
// (BM_BareJsonParse).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/serde/json_value.h"
#include "runtime/turn/end_turn.h"
#include "runtime/turn/reply_directives.h"
#include "runtime/turn/silent_response.h"
#include "runtime/tools/text_calls/text_tool_recovery.h"

namespace {

using corvexa::Json;
using namespace corvexa::runtime;
using namespace corvexa::runtime::tools::text_calls;
using namespace corvexa::runtime::turn;

std::vector<corvexa::types::ToolDefinition> tools() {
  return {{"web_search", "Searches", Json::parse(R"({"type":"object"})")},
          {"shell_exec", "Runs", Json::parse(R"({"type":"object"})")}};
}

std::string prose(std::int64_t bytes) {
  std::string out;
  while (static_cast<std::int64_t>(out.size()) < bytes) out += "The weather in Oslo is mild today, with light rain. ";
  return out;
}

constexpr std::string_view kArguments = R"({"query":"weather in oslo","limit":5})";
std::string tool_call_reply() {
  return prose(2048) + R"(<tool_call>{"name":"web_search","arguments":)" + std::string(kArguments) + "}</tool_call>";
}

void BM_RecoverPlainReply(benchmark::State& state) {
  const std::string text = prose(state.range(0));
  const auto offered = tools();
  for (auto _ : state) benchmark::DoNotOptimize(recover_text_tool_calls(text, offered));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RecoverPlainReply)->Arg(4096)->Arg(65536);

void BM_RecoverToolCallReply(benchmark::State& state) {
  const std::string text = tool_call_reply();
  const auto offered = tools();
  for (auto _ : state) benchmark::DoNotOptimize(recover_text_tool_calls(text, offered));
}
BENCHMARK(BM_RecoverToolCallReply);

// Unclosed braces and deeply nested objects: the bare-object scan is cut at
// its work limit, so doubling the input doubles the time.
void BM_RecoverHostileBraces(benchmark::State& state) {
  std::string text(static_cast<std::size_t>(state.range(0)) / 2, '{');
  while (static_cast<std::int64_t>(text.size()) < state.range(0)) text += "{\"a\":";
  const auto offered = tools();
  for (auto _ : state) benchmark::DoNotOptimize(recover_text_tool_calls(text, offered));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RecoverHostileBraces)->Arg(65536)->Arg(131072);

// The checks of one accepted text answer, in the turn's order.
void BM_EndTurnChecks(benchmark::State& state) {
  const std::string text = prose(state.range(0));
  const auto offered = tools();
  corvexa::llm::CompletionResponse response;
  response.usage.output_tokens = 100;
  for (auto _ : state) {
    const ParsedReply parsed = parse_directives(text);
    benchmark::DoNotOptimize(is_silent_response(parsed.text));
    benchmark::DoNotOptimize(is_cascade_leak(parsed.text));
    benchmark::DoNotOptimize(is_progress_text_leak(parsed.text));
    EndTurnRetryInput input;
    input.text = parsed.text;
    input.tools = offered;
    input.user_message = "what is the weather like in oslo";
    input.response = &response;
    benchmark::DoNotOptimize(classify_end_turn_retry(input));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EndTurnChecks)->Arg(4096)->Arg(65536);

// Baseline: one find per tool-call marker over the same bytes.
void BM_BareMarkerScan(benchmark::State& state) {
  const std::string text = prose(state.range(0));
  for (auto _ : state) {
    std::size_t found = 0;
    for (std::string_view marker : {"<function", "<tool", "[TOOL_CALL]", "```", "`", "{"}) {
      found += std::string_view(text).find(marker);
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BareMarkerScan)->Arg(4096)->Arg(65536);

// Baseline: parsing the call's arguments once.
void BM_BareJsonParse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(corvexa::serde::parse_json_value(kArguments));
}
BENCHMARK(BM_BareJsonParse);

}  // namespace

BENCHMARK_MAIN();
