// The agent manifest's two hot forms on the full-featured fixture
// (tests/fixtures/radur_full.toml, every one of the 61 keys set): reading the
// radur.toml text, as the kernel does for every agent at boot and reload, and
// the stored blob's round trip (encode + decode), as the store's loader does
// for every row; plus each half of the round trip and the canonical TOML
// writer.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "types/manifest/forms/radur_manifest_blob.h"
#include "types/manifest/forms/radur_manifest_toml.h"

namespace {

using corvexa::types::RadurManifest;

const std::string& fixture_text() {
  static const std::string text = [] {
    std::ifstream in(std::string(CORVEXA_SOURCE_DIR) + "/tests/fixtures/radur_full.toml", std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }();
  return text;
}

const RadurManifest& fixture_manifest() {
  static const RadurManifest manifest = [] {
    auto m = corvexa::types::manifest_from_toml_text(fixture_text());
    if (!m) {
      std::fprintf(stderr, "%s", m.error().display().c_str());
      std::abort();
    }
    return *m;
  }();
  return manifest;
}

void BM_ManifestReadToml(benchmark::State& state) {
  const std::string& text = fixture_text();
  for (auto _ : state) {
    auto m = corvexa::types::manifest_from_toml_text(text);
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ManifestReadToml);

void BM_ManifestWriteToml(benchmark::State& state) {
  const RadurManifest& m = fixture_manifest();
  for (auto _ : state) {
    auto text = corvexa::types::manifest_to_toml_text(m);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ManifestWriteToml);

void BM_ManifestBlobRoundTrip(benchmark::State& state) {
  const RadurManifest& m = fixture_manifest();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto blob = corvexa::types::encode_manifest_blob(m);
    auto back = corvexa::types::decode_manifest_blob(*blob);
    bytes = blob->size();
    benchmark::DoNotOptimize(back);
  }
  state.counters["blob_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ManifestBlobRoundTrip);

void BM_ManifestBlobEncode(benchmark::State& state) {
  const RadurManifest& m = fixture_manifest();
  for (auto _ : state) {
    auto blob = corvexa::types::encode_manifest_blob(m);
    benchmark::DoNotOptimize(blob);
  }
}
BENCHMARK(BM_ManifestBlobEncode);

void BM_ManifestBlobDecode(benchmark::State& state) {
  const auto blob = *corvexa::types::encode_manifest_blob(fixture_manifest());
  for (auto _ : state) {
    auto m = corvexa::types::decode_manifest_blob(blob);
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * blob.size()));
}
BENCHMARK(BM_ManifestBlobDecode);

}  // namespace

BENCHMARK_MAIN();
