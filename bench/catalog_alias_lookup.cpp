// The catalogue's look-up of a model by one of its aliases (the way a
// manifest or a route names a model most often), against a catalogue of 400
// models and 50 aliases, beside the bare work it stands for: one find in a
// hash map from the alias to the entry. BM_AliasLookupOverHashFind reports
// both and their ratio.

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>

#include "per_call.h"
#include "runtime/catalog/model_catalog.h"

namespace {

using corvexa::runtime::catalog::ModelCatalog;
using corvexa::types::ModelCatalogEntry;

constexpr int kCatalogModels = 400;
constexpr int kAliases = 50;
const std::string kWanted = "Alias-37";  // names model-333

ModelCatalog big_catalog() {
  ModelCatalog catalog;
  for (int i = 0; i < kCatalogModels; ++i) {
    ModelCatalogEntry entry;
    entry.id = "model-" + std::to_string(i);
    entry.display_name = "Model " + std::to_string(i);
    entry.provider = i % 2 == 0 ? "alpha" : "beta";
    catalog.add_model(std::move(entry));
  }
  for (int i = 0; i < kAliases; ++i) catalog.add_alias("alias-" + std::to_string(i), "model-" + std::to_string(i * 9));
  return catalog;
}

std::unordered_map<std::string, const ModelCatalogEntry*> bare_index(const ModelCatalog& catalog) {
  std::unordered_map<std::string, const ModelCatalogEntry*> index;
  for (const auto& [alias, id] : catalog.aliases()) {
    for (const auto& entry : catalog.models()) {
      if (entry.id == id) index.emplace(alias, &entry);
    }
  }
  return index;
}

void BM_CatalogFindByAlias(benchmark::State& state) {
  const auto catalog = big_catalog();
  for (auto _ : state) benchmark::DoNotOptimize(catalog.find_model(kWanted));
}
BENCHMARK(BM_CatalogFindByAlias);

void BM_HashMapFind(benchmark::State& state) {
  const auto catalog = big_catalog();
  const auto index = bare_index(catalog);
  const std::string lowered = "alias-37";
  for (auto _ : state) benchmark::DoNotOptimize(index.find(lowered));
}
BENCHMARK(BM_HashMapFind);

void BM_AliasLookupOverHashFind(benchmark::State& state) {
  const auto catalog = big_catalog();
  const auto index = bare_index(catalog);
  const std::string lowered = "alias-37";
  constexpr int kCalls = 20'000;
  double lookup = 0;
  double bare = 0;
  for (auto _ : state) {
    bare = corvexa::bench::nanos_per_call([&] { return index.find(lowered)->second; }, kCalls);
    lookup = corvexa::bench::nanos_per_call([&] { return catalog.find_model(kWanted); }, kCalls);
  }
  state.counters["alias_lookup_ns"] = lookup;
  state.counters["hash_find_ns"] = bare;
  state.counters["ratio"] = bare > 0 ? lookup / bare : 0;
}
BENCHMARK(BM_AliasLookupOverHashFind)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
