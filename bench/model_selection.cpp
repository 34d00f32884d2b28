// The model selection of one routed turn, as the kernel runs it on every
// turn before the agent loop: the default-model inheritance, the session's
// pinned model, tier routing of the message (alias resolution of the three
// tiers, the complexity score, the catalogue look-up of the routed model)
// and the pinned model again, on a copy of the full-featured manifest
// fixture against a catalogue of 400 models. BM_SelectionOverManifestRead
// reports it beside the bare copy of the stored manifest the turn starts
// from (what every turn pays anyway), as a ratio.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/log.h"
#include "kernel/send/model_selection.h"
#include "per_call.h"
#include "scratch_dir.h"
#include "types/manifest/forms/radur_manifest_toml.h"

namespace {

using corvexa::types::RadurManifest;

// The routing decisions are logged at info level; the timing leaves them out.
struct QuietLog {
  QuietLog() { (void)corvexa::core::log::init(dir.path() / "logs", corvexa::core::log::Level::Off); }
  ~QuietLog() { corvexa::core::log::shutdown(); }
  corvexa::bench::ScratchDir dir;
};
const QuietLog kQuietLog;

constexpr int kCatalogModels = 400;
constexpr std::size_t kMessageBytes = 600;

const RadurManifest& stored_manifest() {
  static const RadurManifest manifest = [] {
    std::ifstream in(std::string(CORVEXA_SOURCE_DIR) + "/tests/fixtures/radur_full.toml", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    auto m = corvexa::types::manifest_from_toml_text(text.str());
    if (!m) {
      std::fprintf(stderr, "%s", m.error().display().c_str());
      std::abort();
    }
    m->routing.reset();  // the daemon-wide tiers below apply
    m->model.mode = corvexa::types::ModelMode::Fixed;
    return *m;
  }();
  return manifest;
}

corvexa::runtime::catalog::ModelCatalog big_catalog() {
  corvexa::runtime::catalog::ModelCatalog catalog;
  for (int i = 0; i < kCatalogModels; ++i) {
    corvexa::types::ModelCatalogEntry entry;
    entry.id = "model-" + std::to_string(i);
    entry.display_name = "Model " + std::to_string(i);
    entry.provider = i % 2 == 0 ? stored_manifest().model.provider : "other";
    catalog.add_model(std::move(entry));
  }
  catalog.add_alias("small", "model-10");
  return catalog;
}

corvexa::types::KernelConfig routed_config() {
  corvexa::types::KernelConfig config;
  corvexa::types::ModelRoutingConfig tiers;
  tiers.simple_model = "small";
  tiers.medium_model = "model-200";
  tiers.complex_model = "model-398";
  tiers.simple_threshold = 50;
  tiers.complex_threshold = 500;
  config.default_routing = tiers;
  return config;
}

const std::string kMessage = [] {
  std::string text = "Please fix this: def handler(event): return event['body'] ";
  while (text.size() < kMessageBytes) text += "and explain why the request fails under load ";
  return text;
}();
constexpr std::string_view kSessionOverride = "model-200";

RadurManifest bare_read(const RadurManifest& stored) { return stored; }

RadurManifest routed_selection(const RadurManifest& stored, const corvexa::types::KernelConfig& config,
                               const corvexa::runtime::catalog::ModelCatalog& catalog) {
  RadurManifest manifest = stored;
  corvexa::kernel::inherit_default_model(manifest.model, config.default_model);
  auto routed = corvexa::kernel::apply_model_selection(manifest, kMessage, config, catalog);
  benchmark::DoNotOptimize(routed);
  (void)corvexa::kernel::apply_session_model_override_to_manifest(manifest, kSessionOverride);
  return manifest;
}

void BM_ManifestCopy(benchmark::State& state) {
  const RadurManifest& stored = stored_manifest();
  for (auto _ : state) benchmark::DoNotOptimize(bare_read(stored));
}
BENCHMARK(BM_ManifestCopy);

void BM_RoutedModelSelection(benchmark::State& state) {
  const RadurManifest& stored = stored_manifest();
  const auto config = routed_config();
  const auto catalog = big_catalog();
  for (auto _ : state) benchmark::DoNotOptimize(routed_selection(stored, config, catalog));
}
BENCHMARK(BM_RoutedModelSelection);

using corvexa::bench::nanos_per_call;

void BM_SelectionOverManifestRead(benchmark::State& state) {
  const RadurManifest& stored = stored_manifest();
  const auto config = routed_config();
  const auto catalog = big_catalog();
  constexpr int kCalls = 2'000;
  double selection = 0;
  double bare = 0;
  for (auto _ : state) {
    bare = nanos_per_call([&] { return bare_read(stored); }, kCalls);
    selection = nanos_per_call([&] { return routed_selection(stored, config, catalog); }, kCalls);
  }
  state.counters["selection_ns"] = selection;
  state.counters["manifest_read_ns"] = bare;
  state.counters["ratio"] = bare > 0 ? selection / bare : 0;
}
BENCHMARK(BM_SelectionOverManifestRead)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
