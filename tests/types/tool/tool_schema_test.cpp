// Rewriting tool schemas for strict validators: input and output schemas side
// by side, the reference expansion with its cycle, depth and budget limits,
// and the warning for arrays without items.

#include "types/tool/tool_schema.h"

#include <gtest/gtest.h>

#include <string>

#include "core/fs.h"
#include "core/log.h"
#include "support/temp_dir.h"

namespace corvexa::types {
namespace {

std::string normalized(std::string_view schema) {
  return normalize_schema_for_strict_validators(Json::parse(schema)).dump();
}

struct Case {
  std::string_view in;
  std::string_view out;
};

TEST(SchemaNormalization, TypesItemsAndDroppedKeys) {
  const Case cases[] = {
      {R"({"type":"array"})", R"({"type":"array","items":{"type":"string"}})"},
      {R"({"type":["array","null"]})", R"({"type":"array","nullable":true,"items":{"type":"string"}})"},
      {R"({"type":["string","null"]})", R"({"type":"string","nullable":true})"},
      {R"({"type":["null","string"]})", R"({"type":"string","nullable":true})"},
      {R"({"type":["integer","string"]})", R"({"type":"integer"})"},
      {R"({"type":[1,"null",{},"number"]})", R"({"type":"number","nullable":true})"},
      {R"({"type":["null"]})", R"({"type":["null"]})"},
      {R"({"type":[]})", R"({"type":[]})"},
      {R"({"type":"string","nullable":false})", R"({"type":"string","nullable":false})"},
      // A list written after an explicit "nullable" replaces its value in place.
      {R"({"nullable":false,"type":["string","null"]})", R"({"nullable":true,"type":"string"})"},
      // Items of every kind are normalised; what is no schema becomes the placeholder.
      {R"({"type":"array","items":[{"type":"string"}]})",
       R"({"type":"array","items":{"type":"object","properties":{}}})"},
      {R"({"items":"{\"type\":\"number\",\"format\":\"double\"}"})", R"({"items":{"type":"number"}})"},
      {R"({"items":null})", R"({"items":{"type":"object","properties":{}}})"},
      {R"({"properties":{"a":true,"b":{"type":"integer"}}})",
       R"({"properties":{"a":{"type":"object","properties":{}},"b":{"type":"integer"}}})"},
      {R"({"properties":[1]})", R"({"properties":[1]})"},
      {R"({"properties":{"z":{},"a":{}},"required":["z"]})", R"({"properties":{"z":{},"a":{}},"required":["z"]})"},
      // Annotations vanish wherever the normaliser reaches, and only there.
      {R"({"$schema":"s","$id":"i","$comment":"c","title":"t","const":1,"format":"f","default":2,"examples":[3],)"
       R"("additionalProperties":false,"description":"kept","type":"object",)"
       R"("properties":{"a":{"type":"string","format":"date","title":"A","default":"x"}},)"
       R"("allOf":[{"format":"x"}],"not":{"title":"n"},"definitions":{"D":{"const":1}}})",
       R"({"description":"kept","type":"object","properties":{"a":{"type":"string"}},)"
       R"("allOf":[{"format":"x"}],"not":{"title":"n"},"definitions":{"D":{"const":1}}})"},
      {R"({"type":"array","items":{"type":"integer","examples":[1],"additionalProperties":true}})",
       R"({"type":"array","items":{"type":"integer"}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalized(c.in), c.out) << c.in;
}

TEST(SchemaNormalization, UnionsCollapseOrVanish) {
  const Case cases[] = {
      {R"({"anyOf":[{"type":"string","minLength":1},{"type":"null"}],"description":"d"})",
       R"({"minLength":1,"type":"string","nullable":true,"description":"d"})"},
      {R"({"oneOf":[{"type":"null"},{"type":"string","format":"email","default":"x"}]})",
       R"({"type":"string","nullable":true})"},
      {R"({"oneOf":[{"type":"string"},{"type":"integer"}]})", R"({"type":"string"})"},
      {R"({"anyOf":[{"type":"integer","minimum":0},{"type":"string"},{"type":"boolean"}]})", R"({"type":"integer"})"},
      {R"({"anyOf":[{"type":"string"}]})", R"({})"},
      {R"({"anyOf":[{"type":"null"},{"type":"null"}]})", R"({})"},
      {R"({"anyOf":[{"type":"string"},{"type":"integer"},{"type":"null"}]})", R"({})"},
      {R"({"anyOf":[{"$ref":"#/$defs/X"},{"type":"null"}]})", R"({})"},
      {R"({"anyOf":[{"type":["string","null"]},{"type":"integer"}]})", R"({})"},
      {R"({"anyOf":[{"type":"string"},"integer"]})", R"({})"},
      {R"({"anyOf":[]})", R"({})"},
      {R"({"oneOf":{"type":"string"}})", R"({})"},
      // Keys before the union win over merged ones, except "type" and "nullable";
      // keys after it replace merged values in place.
      {R"({"description":"outer","type":"object","anyOf":[{"type":"string","description":"inner"},{"type":"null"}]})",
       R"({"description":"outer","type":"string","nullable":true})"},
      {R"({"anyOf":[{"type":"string","description":"inner"},{"type":"null"}],"type":"integer","description":"outer"})",
       R"({"description":"outer","type":"integer","nullable":true})"},
      // The variant is normalised first: its own type list and nested items count.
      {R"({"anyOf":[{"type":"array","nullable":false,"items":{"type":"integer","title":"n"}},{"type":"null"}]})",
       R"({"items":{"type":"integer"},"type":"array","nullable":true})"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalized(c.in), c.out) << c.in;
}

TEST(SchemaNormalization, ReferencesExpandFromTheDefinitionsTable) {
  const Case cases[] = {
      // The last key takes the place "$defs" held.
      {R"({"$defs":{"Node":{"type":"object","properties":{"next":{"$ref":"#/$defs/Node"}}}},"type":"object",)"
       R"("properties":{"root":{"$ref":"#/$defs/Node"}}})",
       R"({"properties":{"root":{"type":"object","properties":{"next":{"type":"object"}}}},"type":"object"})"},
      {R"({"type":"object","$defs":{"X":{"type":"integer"}},"description":"d",)"
       R"("properties":{"a":{"$ref":"#/$defs/X"}}})",
       R"({"type":"object","properties":{"a":{"type":"integer"}},"description":"d"})"},
      {R"({"properties":{"a":{"$ref":"#/definitions/X"}},"$defs":{"X":{"type":"integer","format":"int32"}}})",
       R"({"properties":{"a":{"type":"integer"}}})"},
      // Keys beside an expanded reference are lost; beside an unresolved one they stay.
      {R"({"$defs":{"X":{"type":"integer"}},"properties":{"a":{"$ref":"#/$defs/X","description":"lost"},)"
       R"("b":{"$ref":"#/$defs/Y","description":"kept"},"c":{"$ref":"http://example.com/s.json"}}})",
       R"({"properties":{"a":{"type":"integer"},"b":{"description":"kept"},"c":{}}})"},
      // Names under "definitions" are not looked up.
      {R"({"definitions":{"X":{"type":"integer"}},"properties":{"a":{"$ref":"#/definitions/X"}}})",
       R"({"definitions":{"X":{"type":"integer"}},"properties":{"a":{}}})"},
      // References inside arrays and unions; a union reached through a reference collapses.
      {R"({"$defs":{"S":{"type":"string"},"N":{"type":"null"}},"type":"object",)"
       R"("properties":{"x":{"anyOf":[{"$ref":"#/$defs/S"},{"$ref":"#/$defs/N"}]}}})",
       R"({"properties":{"x":{"type":"string","nullable":true}},"type":"object"})"},
      // Mutual references: each chain stops at its first repeat.
      {R"({"$defs":{"A":{"properties":{"b":{"$ref":"#/$defs/B"}}},"B":{"properties":{"a":{"$ref":"#/$defs/A"}}}},)"
       R"("properties":{"start":{"$ref":"#/$defs/A"}}})",
       R"({"properties":{"start":{"properties":{"b":{"properties":{"a":{"type":"object"}}}}}}})"},
      // A nested table serves its own subtree.
      {R"({"properties":{"p":{"$defs":{"Z":{"type":"boolean"}},"properties":{"q":{"$ref":"#/$defs/Z"}}}}})",
       R"({"properties":{"p":{"properties":{"q":{"type":"boolean"}}}}})"},
      // A "$defs" that is no object is only dropped.
      {R"({"$defs":3,"type":"object","properties":{"a":{"$ref":"#/$defs/X"}}})",
       R"({"type":"object","properties":{"a":{}}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalized(c.in), c.out) << c.in;
}

TEST(SchemaNormalization, ValuesThatAreNoSchemaBecomeThePlaceholder) {
  const Case cases[] = {
      {R"("{\"type\":\"integer\"}")", R"({"type":"integer"})"},
      {R"("{\"type\":\"integer\"} x")", R"({"type":"object","properties":{}})"},
      {R"("abc")", R"({"type":"object","properties":{}})"},
      {R"("[1]")", R"({"type":"object","properties":{}})"},
      {"true", R"({"type":"object","properties":{}})"},
      {"null", R"({"type":"object","properties":{}})"},
      {"3.5", R"({"type":"object","properties":{}})"},
      {R"([{"type":"string"}])", R"({"type":"object","properties":{}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalized(c.in), c.out) << c.in;
}

// {"properties": {"p": {"properties": {"p": ... {"type": "string"} ...}}}}, `levels` deep.
Json nested_properties(std::size_t levels) {
  Json schema = {{"type", "string"}};
  for (std::size_t i = 0; i < levels; ++i) schema = Json{{"properties", Json{{"p", std::move(schema)}}}};
  return schema;
}

TEST(SchemaNormalization, DeepNestingEndsInThePlaceholderAtTheDepthLimit) {
  Json out = normalize_schema_for_strict_validators(nested_properties(kSchemaDepthLimit + 5));
  const Json* node = &out;
  for (std::size_t depth = 0; depth < kSchemaDepthLimit; ++depth) {
    ASSERT_TRUE(node->contains("properties")) << depth;
    node = &(*node)["properties"]["p"];
  }
  EXPECT_EQ(node->dump(), R"({"type":"object","properties":{}})");
  // Just within the limit the innermost schema survives.
  Json shallow = normalize_schema_for_strict_validators(nested_properties(kSchemaDepthLimit - 1));
  EXPECT_EQ(shallow, nested_properties(kSchemaDepthLimit - 1));
  // A string schema counts one level for its parsing.
  SchemaInlining inlined;
  const Json text_schema(R"({"type":"integer"})");
  EXPECT_EQ(normalize_schema_for_strict_validators(text_schema, kSchemaDepthLimit - 1, inlined).dump(),
            R"({"type":"object","properties":{}})");
}

TEST(SchemaNormalization, ExpansionsShareOneBudgetPerToolSchema) {
  const Json schema = Json::parse(
      R"({"$defs":{"X":{"type":"integer"}},"properties":{"a":{"$ref":"#/$defs/X"},)"
      R"("n":{"$defs":{"Y":{"type":"string"}},"properties":{"b":{"$ref":"#/$defs/Y"}}}}})");
  SchemaInlining inlined;
  EXPECT_EQ(normalize_schema_for_strict_validators(schema, 0, inlined).dump(),
            R"({"properties":{"a":{"type":"integer"},"n":{"properties":{"b":{"type":"string"}}}}})");
  EXPECT_EQ(inlined.expansions, 2u);
  // With one expansion left, the nested table finds the budget spent.
  inlined.expansions = kSchemaInliningBudget - 1;
  EXPECT_EQ(normalize_schema_for_strict_validators(schema, 0, inlined).dump(),
            R"({"properties":{"a":{"type":"integer"},"n":{"properties":{"b":{"type":"object"}}}}})");
  EXPECT_EQ(inlined.expansions, kSchemaInliningBudget);

  // Each level refers twice to the next: 2^14 - 1 references if all were
  // expanded. The budget stops it.
  Json defs = Json::object();
  for (int i = 0; i < 13; ++i) {
    const std::string next = "#/$defs/L" + std::to_string(i + 1);
    defs["L" + std::to_string(i)] = Json{{"properties", {{"a", {{"$ref", next}}}, {"b", {{"$ref", next}}}}}};
  }
  defs["L13"] = Json{{"type", "string"}};
  const Json exploding = {{"$defs", defs}, {"properties", {{"root", {{"$ref", "#/$defs/L0"}}}}}};
  inlined = {};
  const std::string out = normalize_schema_for_strict_validators(exploding, 0, inlined).dump();
  EXPECT_EQ(inlined.expansions, kSchemaInliningBudget);
  EXPECT_NE(out.find(R"({"type":"object"})"), std::string::npos);
}

// A few references to one large definition once multiplied a small schema
// into hundreds of megabytes: the copies are priced by what they copy.
TEST(SchemaNormalization, CopiesShareOneNodeBudgetPerToolSchema) {
  Json big = Json::object();
  for (int i = 0; i < 2000; ++i) big["p" + std::to_string(i)] = Json{{"type", "string"}};
  const Json definition = {{"type", "object"}, {"properties", big}};  // 4003 values
  Json properties = Json::object();
  for (int i = 0; i < 40; ++i) properties["r" + std::to_string(i)] = Json{{"$ref", "#/$defs/Big"}};
  const Json schema = {{"$defs", {{"Big", definition}}}, {"type", "object"}, {"properties", properties}};

  SchemaInlining inlined;
  const Json out = normalize_schema_for_strict_validators(schema, 0, inlined);
  EXPECT_EQ(inlined.nodes, kSchemaInlinedNodeBudget);
  const std::size_t fit = kSchemaInlinedNodeBudget / 4003;
  EXPECT_EQ(inlined.expansions, fit);
  const Json& written = out["properties"];
  ASSERT_EQ(written.size(), 40u);
  std::size_t expanded = 0;
  for (const auto& [key, value] : written.items()) {
    if (value.dump() == R"({"type":"object"})") continue;
    EXPECT_EQ(value["properties"].size(), 2000u) << key;
    ++expanded;
  }
  EXPECT_EQ(expanded, fit);
  // The references past the budget are the last ones, in order.
  EXPECT_EQ(written["r39"].dump(), R"({"type":"object"})");
  EXPECT_NE(written["r0"].dump(), R"({"type":"object"})");
}

// Tens of thousands of properties once took time quadratic in their number;
// this must simply finish (bench/tool_schema.cpp times it), keeping order.
TEST(SchemaNormalization, ManyPropertiesKeepTheirOrder) {
  // Built by appending: a keyed insert scans the members, so the fixture
  // itself would take quadratic time.
  Json properties = Json::object();
  auto& members = static_cast<Json::object_t::Container&>(properties.get_ref<Json::object_t&>());
  for (int i = 0; i < 40000; ++i) members.emplace_back("p" + std::to_string(i), Json{{"type", "string"}, {"format", "x"}});
  const Json out = normalize_schema_for_strict_validators(Json{{"type", "object"}, {"properties", properties}});
  const Json& written = out["properties"];
  ASSERT_EQ(written.size(), 40000u);
  int i = 0;
  for (const auto& [key, value] : written.items()) {
    ASSERT_EQ(key, "p" + std::to_string(i++));
    ASSERT_EQ(value.dump(), R"({"type":"string"})");
  }
}

TEST(SchemaNormalization, InlineRefsLeavesTheTableAndStopsAtItsDepthLimit) {
  const Json defs = Json::parse(R"({"X":{"type":"integer"}})");
  std::vector<std::string> chain;
  SchemaInlining inlined;
  Json value = Json::parse(R"([{"$ref":"#/$defs/X"},{"k":{"$ref":"#/definitions/X","x":1}}])");
  inline_refs(value, defs, chain, 0, inlined);
  EXPECT_EQ(value.dump(), R"([{"type":"integer"},{"k":{"type":"integer"}}])");
  EXPECT_EQ(inlined.expansions, 2u);
  EXPECT_TRUE(chain.empty());

  Json deep = Json::parse(R"({"$ref":"#/$defs/X"})");
  inline_refs(deep, defs, chain, kSchemaDepthLimit, inlined);
  EXPECT_EQ(deep.dump(), R"({"$ref":"#/$defs/X"})");
  // A name already being expanded is a cycle.
  chain = {"X"};
  inline_refs(deep, defs, chain, 0, inlined);
  EXPECT_EQ(deep.dump(), R"({"type":"object"})");
}

TEST(SchemaNormalization, WarnsOncePerArrayWithoutItems) {
  testing::TempDir dir;
  ASSERT_TRUE(core::log::init(dir.path(), core::log::Level::Warn).has_value());
  normalized(R"({"type":"object","properties":{"a":{"type":"array"},"b":{"type":["array","null"]},)"
             R"("c":{"type":"array","items":{"type":"string"}}}})");
  core::log::shutdown();
  const std::string text = core::read_file(dir.path() / core::log::kDefaultLogFile).value_or("");
  const std::string warning =
      "warning JSON Schema array without `items` \xE2\x80\x94 injecting fallback `{\"type\":\"string\"}` for "
      "strict-validator providers (Gemini etc.). The schema author should declare items explicitly; the string "
      "fallback may produce wrong tool arguments for non-string arrays.\n";
  std::size_t count = 0;
  for (auto at = text.find(warning); at != std::string::npos; at = text.find(warning, at + 1)) ++count;
  EXPECT_EQ(count, 2u) << text;
}

}  // namespace
}  // namespace corvexa::types
