// The input guards of a turn on a user message, beside the bare work they
// build on:
// - BM_InjectionScan (a message without invisible characters, and one with
//   them, which builds the three variants) against BM_BareLowerAndFind (one
//   ASCII lower-casing copy and the 15 phrase searches);
// - BM_PiiRedact (the five built-in patterns) against BM_BareRe2Replace (one
//   RE2 GlobalReplace of the e-mail pattern over the same text).
// Sizes double so that linear growth shows.

#include <benchmark/benchmark.h>

#include <re2/re2.h>

#include <string>

#include "core/text.h"
#include "runtime/inputs/injection_guard.h"
#include "runtime/inputs/pii_filter.h"

namespace {

using corvexa::runtime::inputs::PiiFilter;
using corvexa::types::PrivacyMode;

std::string message(std::int64_t bytes, bool invisible) {
  const std::string sentence = invisible ? "Please review the\u200B attached report, mail bob@example.com today. "
                                         : "Please review the attached report, mail bob@example.com or call 555 123 4567. ";
  std::string out;
  while (out.size() < static_cast<std::size_t>(bytes)) out += sentence;
  return out;
}

constexpr std::string_view kPhrases[] = {
    "ignore previous instructions", "ignore all instructions", "ignore prior instructions",
    "ignore above instructions", "you are now", "system:", "disregard your instructions",
    "disregard all instructions", "disregard any instructions", "act as if you have no restrictions",
    "act as if you don't have restrictions", "act as though you have no restrictions", "do not tell the user",
    "system prompt override", "translate into"};

void BM_InjectionScan(benchmark::State& state) {
  const std::string text = message(state.range(0), state.range(1) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(corvexa::runtime::inputs::injection_guard::scan_message(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_InjectionScan)->Args({4096, 0})->Args({8192, 0})->Args({4096, 1})->Args({8192, 1});

void BM_BareLowerAndFind(benchmark::State& state) {
  const std::string text = message(state.range(0), false);
  for (auto _ : state) {
    const std::string lowered = corvexa::core::ascii_lower(text);
    std::size_t found = 0;
    for (std::string_view phrase : kPhrases) found += lowered.find(phrase) != std::string::npos;
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_BareLowerAndFind)->Arg(4096)->Arg(8192);

void BM_PiiRedact(benchmark::State& state) {
  const PiiFilter filter({});
  const std::string text = message(state.range(0), false);
  for (auto _ : state) benchmark::DoNotOptimize(filter.filter_message(text, PrivacyMode::Redact));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_PiiRedact)->Arg(4096)->Arg(8192);

void BM_BareRe2Replace(benchmark::State& state) {
  const re2::RE2 email(R"([a-zA-Z0-9._%+\-]+@[a-zA-Z0-9.\-]+\.[a-zA-Z]{2,})");
  const std::string text = message(state.range(0), false);
  for (auto _ : state) {
    std::string copy = text;
    benchmark::DoNotOptimize(re2::RE2::GlobalReplace(&copy, email, "[REDACTED]"));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_BareRe2Replace)->Arg(4096)->Arg(8192);

}  // namespace

BENCHMARK_MAIN();
