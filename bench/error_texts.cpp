// API error texts: building a translator parses its whole pack, once per error
// answer, and each lookup formats one message. The bare cost beside them is
// splitting the same pack into "id = text" pairs into a std::map
// (BM_PackSplitIntoMap) and a std::map lookup plus copy of a text
// (BM_MapLookupCopy).

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "types/l10n/error_translator.h"
#include "types/l10n/packs.h"

namespace {

using corvexa::types::l10n::ErrorTranslator;

std::map<std::string, std::string, std::less<>> split_into_map(std::string_view pack) {
  std::map<std::string, std::string, std::less<>> map;
  while (!pack.empty()) {
    const std::size_t end = pack.find('\n');
    const std::string_view line = pack.substr(0, end);
    pack = end == std::string_view::npos ? std::string_view{} : pack.substr(end + 1);
    const std::size_t eq = line.find(" = ");
    if (line.empty() || line[0] == '#' || eq == std::string_view::npos) continue;
    map.emplace(line.substr(0, eq), line.substr(eq + 3));
  }
  return map;
}

void BM_TranslatorBuildEnglish(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ErrorTranslator{"en"});
}
BENCHMARK(BM_TranslatorBuildEnglish);

void BM_TranslatorBuildRussian(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ErrorTranslator{"ru-RU"});
}
BENCHMARK(BM_TranslatorBuildRussian);

void BM_PackSplitIntoMap(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(split_into_map(corvexa::types::l10n::english_pack()));
}
BENCHMARK(BM_PackSplitIntoMap);

void BM_LookupWithArgument(benchmark::State& state) {
  const ErrorTranslator translator{"ru"};
  const std::pair<std::string_view, std::string_view> args[] = {{"id", "a1"}};
  for (auto _ : state) benchmark::DoNotOptimize(translator.t_args("api-error-agent-not-found-with-id", args));
}
BENCHMARK(BM_LookupWithArgument);

void BM_LookupEnglishFallback(benchmark::State& state) {
  const ErrorTranslator translator{"ru"};
  for (auto _ : state) benchmark::DoNotOptimize(translator.t_args("api-error-task-not-retryable"));
}
BENCHMARK(BM_LookupEnglishFallback);

void BM_MapLookupCopy(benchmark::State& state) {
  const auto map = split_into_map(corvexa::types::l10n::russian_pack());
  for (auto _ : state) {
    std::string text = map.find(std::string_view("api-error-agent-not-found-with-id"))->second;
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_MapLookupCopy);

}  // namespace

BENCHMARK_MAIN();
