// Loading a complete config.toml: the text read into KernelConfig (parse,
// then the record readers), and, for comparison, the parse alone and the
// record readers over an already parsed tree; and the loader's whole path:
// parse, migration, key detection, the record readers, clamping and the
// validation warnings; and the kernel's load_config from files on disk, alone
// and through an include, beside that in-memory path.
#include <fstream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "core/fs.h"
#include "core/toml/to_value.h"
#include "kernel/config/config_loader.h"
#include "scratch_dir.h"
#include "types/config/config_keys.h"
#include "types/config/config_migration.h"
#include "types/config/kernel_config.h"

namespace {

namespace types = corvexa::types;
namespace toml = corvexa::core::toml;

const std::string& fixture() {
  static const std::string text = [] {
    std::ifstream in(std::string(CORVEXA_FIXTURE_DIR) + "/config_full.toml", std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
  }();
  return text;
}

void BM_ConfigLoadFromText(benchmark::State& state) {
  const std::string& text = fixture();
  for (auto _ : state) {
    auto config = types::kernel_config_from_toml(text);
    if (!config) state.SkipWithError("the fixture does not load");
    benchmark::DoNotOptimize(config);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ConfigLoadFromText);

void BM_ConfigLoadChecked(benchmark::State& state) {
  const std::string& text = fixture();
  for (auto _ : state) {
    auto tree = toml::parse_to_value(text);
    if (!tree) state.SkipWithError("the fixture does not parse");
    if (auto from = types::migration_start_version(*tree)) (void)types::run_migrations(*tree, *from);
    auto unknown = types::detect_all_unknown_fields(*tree);
    auto misplaced = types::detect_misplaced_per_radur_overrides(*tree);
    auto legacy = types::detect_legacy_channel_blocks(*tree);
    auto config = types::kernel_config_from_tree(std::move(*tree));
    if (!config) state.SkipWithError("the fixture does not load");
    config->clamp_bounds();
    auto warnings = config->validate();
    benchmark::DoNotOptimize(unknown);
    benchmark::DoNotOptimize(misplaced);
    benchmark::DoNotOptimize(legacy);
    benchmark::DoNotOptimize(warnings);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ConfigLoadChecked);

void BM_ConfigParseOnly(benchmark::State& state) {
  const std::string& text = fixture();
  for (auto _ : state) {
    auto tree = toml::parse_to_value(text);
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ConfigParseOnly);

void BM_ConfigReadParsedTree(benchmark::State& state) {
  const auto tree = toml::parse_to_value(fixture()).value();
  for (auto _ : state) {
    auto config = types::kernel_config_from_tree(tree);  // includes one copy of the tree
    benchmark::DoNotOptimize(config);
  }
}
BENCHMARK(BM_ConfigReadParsedTree);

// load_config over the fixture written as config.toml, or (range 1) as an
// include of a config.toml that holds only the version and the include list.
void BM_KernelLoadConfigFile(benchmark::State& state) {
  const corvexa::bench::ScratchDir dir;
  const std::string& text = fixture();
  // The fixture's own includes, empty.
  std::filesystem::create_directory(dir.path() / "channels");
  for (const char* include : {"agents.toml", "channels/telegram.toml"}) {
    (void)corvexa::core::atomic_write(dir.path() / include, "");
  }
  if (state.range(0) == 0) {
    (void)corvexa::core::atomic_write(dir.path() / "config.toml", text);
  } else {
    (void)corvexa::core::atomic_write(dir.path() / "full.toml", text);
    (void)corvexa::core::atomic_write(dir.path() / "config.toml", "config_version = 2\ninclude = [\"full.toml\"]\n");
  }
  for (auto _ : state) {
    auto config = corvexa::kernel::load_config(dir.path() / "config.toml");
    if (!config) state.SkipWithError("the fixture does not load");
    benchmark::DoNotOptimize(config);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_KernelLoadConfigFile)->Arg(0)->Arg(1);

void BM_ConfigDefault(benchmark::State& state) {
  for (auto _ : state) {
    types::KernelConfig config;
    benchmark::DoNotOptimize(config);
  }
}
BENCHMARK(BM_ConfigDefault);

}  // namespace

BENCHMARK_MAIN();
