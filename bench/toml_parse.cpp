// TOML parsing speed: a generated 2,000-line document read into the document
// tree and into a serde::Value, with nlohmann::json reading the same content
// as JSON beside it for scale.
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/toml/toml.h"

namespace {

using corvexa::core::serde::Kind;
using corvexa::core::serde::Value;
namespace toml = corvexa::core::toml;

// Threshold for the line counter in make_toml, not an exact length: the counter is tested before a
// block is added, so the last block can carry it past this value.
constexpr int kLines = 2000;

// Tables of mixed values, each with an array of tables, until kLines lines.
std::string make_toml() {
  std::string text = "# generated benchmark document\ntitle = \"bench\"\nversion = 3\n";
  int lines = 3;
  for (int i = 0; lines < kLines; ++i) {
    text += fmt::format(
        "\n[service_{0}]\n"
        "name = \"service-{0}\"\n"
        "host = '10.0.{1}.{2}'\n"
        "port = {3}\n"
        "enabled = {4}\n"
        "weight = {5}\n"
        "tags = [\"alpha\", \"beta\", \"gamma-{0}\"]\n"
        "limits = {{ cpu = 2, memory = 1_024, burst = 1.5e0 }}\n"
        "description = \"Service number {0} handles \\\"quoted\\\" text and \\u00e9\"\n"
        "started = 2024-01-{6:02}T00:00:00Z\n"
        "\n[[service_{0}.endpoints]]\n"
        "path = \"/api/v{0}\"\n"
        "methods = [\n  \"GET\",\n  \"POST\", # writes\n]\n"
        "timeout = {7}\n",
        i, i / 250, i % 250, 8000 + i, i % 2 == 0 ? "true" : "false", 0.25 + i / 100.0, 1 + i % 28, 30 + i % 7);
    lines += 18;
  }
  return text;
}

// Recurses through arrays and maps, so its depth follows the nesting of the value. Signed and
// unsigned integers stay apart to keep their full range in JSON.
nlohmann::json to_json(const Value& v) {
  switch (v.kind()) {
    case Kind::Bool: return v.as_bool();
    case Kind::UInt: return v.as_uint();
    case Kind::Int: return v.as_int();
    case Kind::Float: return v.as_float();
    case Kind::Array: {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& e : v.as_array()) out.push_back(to_json(e));
      return out;
    }
    case Kind::Map: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& [k, e] : v.as_map()) out[k.as_string()] = to_json(e);
      return out;
    }
    case Kind::Null: return nullptr;
    // Any kind not listed above is read through as_string.
    default: return v.as_string();
  }
}

// Built on the first call and shared afterwards; the benchmarks call it ahead of their loops, so
// generation is not timed.
const std::string& toml_text() {
  static const std::string text = make_toml();
  return text;
}

const std::string& json_text() {
  static const std::string text = to_json(*toml::parse_to_value(toml_text())).dump();
  return text;
}

void BM_TomlParseDocument(benchmark::State& state) {
  const std::string& text = toml_text();
  for (auto _ : state) {
    // The result dies at the end of each pass, so freeing it is part of the measured time.
    auto doc = toml::parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TomlParseDocument);

void BM_TomlParseToValue(benchmark::State& state) {
  const std::string& text = toml_text();
  for (auto _ : state) {
    auto value = toml::parse_to_value(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TomlParseToValue);

void BM_JsonParseSameContent(benchmark::State& state) {
  const std::string& text = json_text();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  // Counts JSON bytes, not TOML bytes, so compare time per iteration with the TOML runs rather
  // than bytes per second.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonParseSameContent);

void BM_TomlWriteDocument(benchmark::State& state) {
  // Parsed once before the loop, so only the writing is timed.
  const Value value = *toml::parse_to_value(toml_text());
  for (auto _ : state) {
    auto text = toml::write_document(value);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_TomlWriteDocument);

}  // namespace

BENCHMARK_MAIN();
