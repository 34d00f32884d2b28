// Normalising tool argument schemas for strict validators, as the drivers do
// for every tool of every request: a typical MCP tool schema (a definitions
// table, nested objects, unions, arrays), and a "worst case" group of hostile
// schemas whose cost must grow linearly: many properties, and references that
// would copy a large definition many times (stopped by the inlining budgets).
// Doubling the input should double the time; the bare cost of the same work
// is a plain copy of the same schema, timed beside it (BM_SchemaCopyOnly).

#include <benchmark/benchmark.h>

#include <string>

#include "core/json.h"
#include "types/tool/tool_schema.h"

namespace {

using corvexa::Json;
using corvexa::types::normalize_schema_for_strict_validators;

const Json& typical_schema() {
  static const Json schema = Json::parse(R"({
    "$schema": "http://json-schema.org/draft-07/schema#",
    "$defs": {
      "Range": {"type": "object", "properties": {"start": {"type": "integer"}, "end": {"type": "integer"}}},
      "Filter": {"type": "object", "properties": {
        "field": {"type": "string", "title": "Field"},
        "op": {"type": "string", "enum": ["eq", "ne", "lt", "gt"]},
        "value": {"anyOf": [{"type": "string"}, {"type": "null"}]}}}
    },
    "type": "object",
    "properties": {
      "query": {"type": "string", "description": "What to search for", "minLength": 1},
      "limit": {"type": ["integer", "null"], "default": 10},
      "range": {"$ref": "#/$defs/Range"},
      "filters": {"type": "array", "items": {"$ref": "#/$defs/Filter"}},
      "tags": {"type": "array"},
      "sort": {"oneOf": [{"type": "string"}, {"type": "integer"}]}
    },
    "required": ["query"],
    "additionalProperties": false
  })");
  return schema;
}

void BM_SchemaTypical(benchmark::State& state) {
  const Json& schema = typical_schema();
  for (auto _ : state) benchmark::DoNotOptimize(normalize_schema_for_strict_validators(schema));
}
BENCHMARK(BM_SchemaTypical);

Json many_properties(std::int64_t count) {
  // Appended: a keyed insert scans the members (quadratic set-up).
  Json properties = Json::object();
  auto& members = static_cast<Json::object_t::Container&>(properties.get_ref<Json::object_t&>());
  for (std::int64_t i = 0; i < count; ++i) {
    members.emplace_back("p" + std::to_string(i), Json{{"type", "string"}, {"format", "uri"}});
  }
  return Json{{"type", "object"}, {"properties", std::move(properties)}};
}

// Worst case: an object schema of `state.range(0)` properties.
void BM_SchemaWorstCaseManyProperties(benchmark::State& state) {
  const Json schema = many_properties(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(normalize_schema_for_strict_validators(schema));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SchemaWorstCaseManyProperties)
    ->Arg(10'000)
    ->Arg(20'000)
    ->Arg(40'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// The bare cost beside it: copying the same schema.
void BM_SchemaCopyOnly(benchmark::State& state) {
  const Json schema = many_properties(state.range(0));
  for (auto _ : state) {
    Json copy = schema;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_SchemaCopyOnly)->Arg(10'000)->Arg(20'000)->Arg(40'000)->Unit(benchmark::kMillisecond);

// Worst case: each of `levels` definitions refers four times to the next, the
// last holding 200 properties; fully expanded it would copy 4^levels times.
void BM_SchemaWorstCaseExplodingRefs(benchmark::State& state) {
  const auto levels = static_cast<int>(state.range(0));
  Json defs = Json::object();
  for (int i = 0; i < levels; ++i) {
    const std::string next = "#/$defs/L" + std::to_string(i + 1);
    Json properties = Json::object();
    for (const char* key : {"a", "b", "c", "d"}) properties[key] = Json{{"$ref", next}};
    defs["L" + std::to_string(i)] = Json{{"properties", std::move(properties)}};
  }
  defs["L" + std::to_string(levels)] = many_properties(200);
  const Json schema = {{"$defs", defs}, {"properties", {{"root", {{"$ref", "#/$defs/L0"}}}}}};
  for (auto _ : state) benchmark::DoNotOptimize(normalize_schema_for_strict_validators(schema));
}
BENCHMARK(BM_SchemaWorstCaseExplodingRefs)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
