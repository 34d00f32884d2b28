// The entity and relation kinds: their JSON forms (as the knowledge store
// keeps them), the readers' refusals and the text form.

#include <gtest/gtest.h>

#include <string>

#include "core/serde/serde.h"
#include "types/memory/knowledge_graph.h"

namespace corvexa::types {
namespace {

// Folds a read into one string, the text form on success or the prefixed message on failure, so
// that one table can hold accepted and refused inputs side by side.
template <class T>
std::string outcome(std::string_view json) {
  auto r = serde::from_json<T>(json);
  return r ? r->text_form() : "error: " + r.error().message;
}

TEST(KnowledgeKindsJson, WriteAndReadBack) {
  // A fixed kind is written as a bare string and a custom one as an object with a single key.
  // Empty custom text keeps the object form, so it can't be confused with a fixed kind.
  const struct {
    RelationType kind;
    std::string json;
  } relations[] = {
      {RelationType::Kind::Uses, R"("uses")"},
      {RelationType::Kind::WorksAt, R"("works_at")"},
      {RelationType::Kind::Produces, R"("produces")"},
      {RelationType::custom("works_on"), R"({"custom":"works_on"})"},
      {RelationType::custom(""), R"({"custom":""})"},
  };
  for (const auto& c : relations) {
    EXPECT_EQ(serde::to_json(c.kind), c.json);
    auto back = serde::from_json<RelationType>(c.json);
    // The dereference below needs a value, so a failed read ends the test here with its error.
    ASSERT_TRUE(back) << c.json << ": " << back.error().display();
    EXPECT_EQ(*back, c.kind) << c.json;
  }
  EXPECT_EQ(serde::to_json(EntityType(EntityType::Kind::Organization)), R"("organization")");
  EXPECT_EQ(serde::to_json(EntityType::custom("pet")), R"({"custom":"pet"})");
}

TEST(KnowledgeKindsJson, RelationTypeReaderAcceptsExactlyTheDocumentedForms) {
  // A fixed kind may also come as a map from its name to null, but any other value there is
  // refused, as in `uses` with 1. The reverse holds for `custom`: the bare name is refused because
  // it needs its text. A map must hold exactly one key, and after the value only white space may
  // follow, so both `x` and a lone comma count as trailing characters.
  const struct {
    std::string json;
    std::string outcome;
  } cases[] = {
      {R"({"works_at": null})", "WorksAt"},
      {" \n\"part_of\"\t ", "PartOf"},
      {R"({"custom": "a\"b"})", R"(Custom("a\"b"))"},
      {R"("WORKS_AT")",
       "error: unknown variant `WORKS_AT`, expected one of `works_at`, `knows_about`, `related_to`, "
       "`depends_on`, `owned_by`, `created_by`, `located_in`, `part_of`, `uses`, `produces`, `custom`"},
      {R"("custom")", "error: invalid type: unit variant, expected newtype variant"},
      {R"({"custom": 5})", "error: invalid type: integer `5`, expected a string"},
      {R"({"uses": null, "produces": null})", "error: invalid value: map, expected map with a single key"},
      {R"({"uses": 1})", "error: invalid type: integer `1`, expected unit"},
      {R"(3)", "error: invalid type: integer `3`, expected string or map"},
      {R"("uses" x)", "error: trailing characters"},
      {R"("uses",)", "error: trailing characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<RelationType>(c.json), c.outcome) << c.json;
}

TEST(KnowledgeKindsJson, EntityTypeNamesAndBritishSpelling) {
  // The refusal lists the accepted names in full, so adding or reordering a kind changes this
  // text.
  EXPECT_EQ(outcome<EntityType>(R"("organisation")"),
            "error: unknown variant `organisation`, expected one of `person`, `organization`, `project`, "
            "`concept`, `event`, `location`, `document`, `tool`, `custom`");
  EXPECT_EQ(outcome<EntityType>(R"("tool")"), "Tool");
  EXPECT_EQ(outcome<EntityType>(R"({"custom": "pet"})"), R"(Custom("pet"))");
}

TEST(KnowledgeKindsText, EnumeratorNamesAndEscapedCustomText) {
  EXPECT_EQ(RelationType(RelationType::Kind::KnowsAbout).text_form(), "KnowsAbout");
  EXPECT_EQ(EntityType(EntityType::Kind::Location).text_form(), "Location");
  // The input holds real quotes, a backslash and a line feed; the raw literal expects each as a
  // two-character escape.
  EXPECT_EQ(RelationType::custom("say \"hi\"\\now\n").text_form(), R"(Custom("say \"hi\"\\now\n"))");
  // The two UTF-8 bytes of the accented letter pass through unescaped, so escaping is not applied
  // to everything outside ASCII.
  EXPECT_EQ(EntityType::custom("caf\xC3\xA9").text_form(), "Custom(\"caf\xC3\xA9\")");
}

TEST(KnowledgeKinds, KindFollowsTheVariant) {
  const RelationType custom = RelationType::custom("x");
  EXPECT_EQ(custom.kind(), RelationType::Kind::Custom);
  // Checked before the dereference below, since custom_text() gives null for a fixed kind.
  ASSERT_NE(custom.custom_text(), nullptr);
  EXPECT_EQ(*custom.custom_text(), "x");
  const RelationType fixed(RelationType::Kind::LocatedIn);
  EXPECT_EQ(fixed.kind(), RelationType::Kind::LocatedIn);
  EXPECT_EQ(fixed.custom_text(), nullptr);
  EXPECT_NE(fixed, RelationType(RelationType::Kind::PartOf));
  // Two custom kinds with different text are unequal although kind() is the same for both.
  EXPECT_NE(custom, RelationType::custom("y"));
}

}  // namespace
}  // namespace corvexa::types
