// The registry schema: which candidate file is used, what makes a file count
// as no schema, how tables and positional arrays fill the records, and the
// JSON form the API answers with (golden texts).

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/fs.h"
#include "support/temp_dir.h"
#include "types/manifest/registry/registry_schema.h"

namespace corvexa::types {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHomeSchema = "[skill]\ndescription = \"home copy\"\n";
constexpr std::string_view kCheckoutSchema = "[skill]\ndescription = \"checkout copy\"\n";

// A home directory with an optional schema in each of the two places.
class Home {
 public:
  void write(const fs::path& rel, std::string_view bytes) {
    fs::create_directories((dir_ / rel).parent_path());
    ASSERT_TRUE(core::atomic_write(dir_ / rel, bytes).has_value());
  }
  const fs::path& path() const { return dir_.path(); }

 private:
  corvexa::testing::TempDir dir_;
};

std::string loaded_description(const fs::path& home) {
  const auto schema = load_registry_schema(home);
  if (!schema) return "(none)";
  return schema->content_types.at("skill").description.value_or("(no description)");
}

TEST(RegistrySchemaLoad, ChoosesTheFirstCandidateThatYieldsASchema) {
  struct Case {
    const char* name;
    std::optional<std::string_view> home_copy;  // none: no file at all
    std::optional<std::string_view> checkout_copy;
    const char* expected;
  };
  const Case cases[] = {
      {"both absent", std::nullopt, std::nullopt, "(none)"},
      {"only the checkout's", std::nullopt, kCheckoutSchema, "checkout copy"},
      {"home copy wins over a different checkout copy", kHomeSchema, kCheckoutSchema, "home copy"},
      {"syntax error falls through", "[skill\n", kCheckoutSchema, "checkout copy"},
      {"empty file counts as absent", "", kCheckoutSchema, "checkout copy"},
      {"comments only count as absent", "# nothing yet\n\n# at all\n", kCheckoutSchema, "checkout copy"},
      {"wrong shape falls through", "version = 1\n", kCheckoutSchema, "checkout copy"},
      {"not UTF-8 falls through", "[skill]\ndescription = \"\xff\"\n", kCheckoutSchema, "checkout copy"},
      {"both broken", "[skill\n", "", "(none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    if (c.home_copy) home.write("schema.toml", *c.home_copy);
    if (c.checkout_copy) home.write("registry/schema.toml", *c.checkout_copy);
    EXPECT_EQ(loaded_description(home.path()), c.expected);
  }
}

TEST(RegistrySchemaLoad, FolderInPlaceOfTheFirstFileFallsThrough) {
  Home home;
  fs::create_directories(home.path() / "schema.toml");
  home.write("registry/schema.toml", kCheckoutSchema);
  EXPECT_EQ(loaded_description(home.path()), "checkout copy");
}

TEST(RegistrySchemaParse, WrongKindsOrShapesMakeTheWholeFileFail) {
  const struct {
    const char* name;
    std::string_view text;
  } cases[] = {
      {"top-level plain value", "version = \"1\"\n[skill]\n"},
      {"field without type", "[skill.fields.name]\nrequired = true\n"},
      {"required as a string", "[skill.fields.name]\ntype = \"string\"\nrequired = \"yes\"\n"},
      {"repeatable as an integer", "[skill.sections.step]\nrepeatable = 1\n"},
      {"options not all strings", "[skill.fields.name]\ntype = \"enum\"\noptions = [\"a\", 2]\n"},
      {"fields not a table", "[skill]\nfields = \"none\"\n"},
      {"description not text", "[skill]\ndescription = 3\n"},
      {"date-time where a content type is expected", "skill = 1979-05-27T07:32:00Z\n"},
      {"surplus positional elements", "[skill.fields]\nname = [\"string\", true, \"d\", 1, 2, [], \"t\", \"x\"]\n"},
      {"positional field without its type", "[skill.fields]\nname = []\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(parse_registry_schema(c.text).has_value());
  }
}

TEST(RegistrySchemaParse, ReadsTablesPositionalArraysAndNestedSections) {
  const auto schema = parse_registry_schema(R"(
[skill]
description = "A skill"
file_pattern = "skills/*/SKILL.toml"
unknown_at_type_level = 1

[skill.fields.name]
type = "string"
required = true
example = "web-search"
color = "ignored"

[skill.fields.tags]
type = "array"
default = ["a", 1]
options = ["x", "y"]
item_type = "string"

[skill.fields.when]
type = "datetime"
example = 1979-05-27T07:32:00Z

[skill.sections.a]
repeatable = true
[skill.sections.a.sections.b]
description = "second"
[skill.sections.a.sections.b.sections.c.fields.depth]
type = "integer"
default = { level = 3 }

[hand]
fields = { kind = ["string", false, "what it is", 2.5], full = ["s", true, "d", 1, 2, ["o"], "t"] }
sections = { step = ["a step", true] }
)");
  ASSERT_TRUE(schema.has_value());

  const ContentTypeSchema& skill = schema->content_types.at("skill");
  EXPECT_EQ(skill.description, "A skill");
  EXPECT_EQ(skill.file_pattern, "skills/*/SKILL.toml");
  const FieldSchema& name = skill.fields.at("name");
  FieldSchema expected_name;
  expected_name.type = "string";
  expected_name.required = true;
  expected_name.example = Json("web-search");
  EXPECT_EQ(name, expected_name);
  const FieldSchema& tags = skill.fields.at("tags");
  EXPECT_EQ(tags.default_value, Json::array({"a", 1}));
  EXPECT_EQ(tags.options, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(tags.item_type, "string");
  EXPECT_EQ(skill.fields.at("when").example, Json("1979-05-27T07:32:00Z"));
  const SectionSchema& c = skill.sections.at("a").sections.at("b").sections.at("c");
  EXPECT_EQ(skill.sections.at("a").sections.at("b").description, "second");
  EXPECT_EQ(c.fields.at("depth").default_value, (Json{{"level", 3}}));

  const ContentTypeSchema& hand = schema->content_types.at("hand");
  FieldSchema kind;
  kind.type = "string";
  kind.description = "what it is";
  kind.example = Json(2.5);
  EXPECT_EQ(hand.fields.at("kind"), kind);
  EXPECT_EQ(hand.fields.at("full").item_type, "t");
  EXPECT_EQ(hand.fields.at("full").options, std::vector<std::string>{"o"});
  SectionSchema step;
  step.description = "a step";
  step.repeatable = true;
  EXPECT_EQ(hand.sections.at("step"), step);
}

TEST(RegistrySchemaJson, WritesEveryMemberInOrder) {
  const auto schema = parse_registry_schema(R"(
[bare]

[skill]
description = "A skill"
[skill.fields.name]
type = "string"
[skill.fields.tags]
type = "array"
required = true
description = "labels"
example = ["a"]
default = { x = 1.5, y = true }
options = ["a", "b"]
item_type = "string"
[skill.sections.a.sections.b.sections.c]
repeatable = true
)");
  ASSERT_TRUE(schema.has_value());
  EXPECT_EQ(registry_schema_json(*schema).dump(),
            R"({"bare":{"description":null,"file_pattern":null,"fields":{},"sections":{}},)"
            R"("skill":{"description":"A skill","file_pattern":null,"fields":{)"
            R"("name":{"type":"string","required":false,"description":null,"example":null,"default":null,)"
            R"("options":[],"item_type":null},)"
            R"("tags":{"type":"array","required":true,"description":"labels","example":["a"],)"
            R"("default":{"x":1.5,"y":true},"options":["a","b"],"item_type":"string"}},)"
            R"("sections":{"a":{"description":null,"repeatable":false,"fields":{},"sections":{)"
            R"("b":{"description":null,"repeatable":false,"fields":{},"sections":{)"
            R"("c":{"description":null,"repeatable":true,"fields":{},"sections":{}}}}}}}}})");
  EXPECT_EQ(content_type_json(schema->content_types.at("bare")).dump(),
            R"({"description":null,"file_pattern":null,"fields":{},"sections":{}})");
}

}  // namespace
}  // namespace corvexa::types
