// A configuration reload of the full seeded config.toml beside the bare load
// of the same file: the reload reads the file over the live configuration,
// clamps and checks it, and compares every setting with the live one (here
// an unchanged file, and one whose log level changed).
#include <fstream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "core/fs.h"
#include "kernel/config/config_loader.h"
#include "kernel/config/reload_load.h"
#include "kernel/config/reload_plan.h"
#include "kernel/config/reload_validation.h"
#include "scratch_dir.h"

namespace {

namespace kernel = corvexa::kernel;

const std::string& fixture() {
  static const std::string text = [] {
    std::ifstream in(std::string(CORVEXA_SOURCE_DIR) + "/tests/fixtures/config_full.toml", std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
  }();
  return text;
}

// The fixture as config.toml in `dir`, with its include files (empty).
void seed(const corvexa::bench::ScratchDir& dir) {
  std::filesystem::create_directory(dir.path() / "channels");
  for (const char* include : {"agents.toml", "channels/telegram.toml"}) {
    (void)corvexa::core::atomic_write(dir.path() / include, "");
  }
  (void)corvexa::core::atomic_write(dir.path() / "config.toml", fixture());
}

void BM_BareLoad(benchmark::State& state) {
  const corvexa::bench::ScratchDir dir;
  seed(dir);
  for (auto _ : state) {
    auto config = kernel::load_config(dir.path() / "config.toml");
    if (!config) state.SkipWithError("the fixture does not load");
    benchmark::DoNotOptimize(config);
  }
}
BENCHMARK(BM_BareLoad);

// Range 0: the file is the one the live configuration was loaded from;
// range 1: its log level changed since.
void BM_ReloadOverLive(benchmark::State& state) {
  const corvexa::bench::ScratchDir dir;
  seed(dir);
  auto live = kernel::load_config(dir.path() / "config.toml");
  if (!live) {
    state.SkipWithError("the fixture does not load");
    return;
  }
  if (state.range(0) == 1) {
    std::string changed = fixture();
    const std::string level = "log_level = \"debug\"";
    if (const auto at = changed.find(level); at != std::string::npos) changed.replace(at, level.size(), "log_level = \"warn\"");
    (void)corvexa::core::atomic_write(dir.path() / "config.toml", changed);
  }
  for (auto _ : state) {
    auto next = kernel::try_load_config_over(dir.path() / "config.toml", *live);
    if (!next) {
      state.SkipWithError("the reload does not load");
      break;
    }
    next->clamp_bounds();
    auto checked = kernel::validate_config_for_reload(*next);
    auto plan = kernel::build_reload_plan_with_caps(*live, *next, kernel::ReloadCaps{true});
    benchmark::DoNotOptimize(checked);
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_ReloadOverLive)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
