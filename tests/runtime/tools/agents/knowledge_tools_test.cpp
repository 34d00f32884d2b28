// The knowledge-graph tools: the words that pick a kind, what an agent may
// attach, and how matches read.

#include "runtime/tools/agents/knowledge_tools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/handle/knowledge_graph.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::handle;
using namespace corvexa::runtime::tools::agents;
namespace {

using types::EntityKind;
using types::RelationKind;

// Keeps what the tools hand over and answers the scripted matches.
class RecordingGraph : public KnowledgeGraph {
 public:
  // The three recording lists grow in call order, so back() is the latest call and a size that did
  // not change shows that the tool stopped before reaching the graph. The list of matches works
  // the other way: a test fills it and the query hands it out.
  std::vector<types::Entity> entities;
  std::vector<types::Relation> relations;
  std::vector<types::GraphPattern> patterns;
  std::vector<types::GraphMatch> matches;

  std::expected<std::string, types::CorvexaError> knowledge_add_entity(const types::Entity& entity,
                                                                       const std::optional<std::string>&) override {
    entities.push_back(entity);
    // A fixed ID that must reappear in the tool's text shows that the tool prints what the graph
    // returned rather than an ID of its own.
    return std::string("e-1");
  }
  std::expected<std::string, types::CorvexaError> knowledge_add_relation(const types::Relation& relation,
                                                                         const std::optional<std::string>&) override {
    relations.push_back(relation);
    return std::string("r-1");
  }
  std::expected<std::vector<types::GraphMatch>, types::CorvexaError> knowledge_query(
      const types::GraphPattern& pattern) override {
    // The pattern is only recorded and never applied to the scripted matches, so filters have to
    // be checked through this list and not through the text of an answer.
    patterns.push_back(pattern);
    return matches;
  }
};

TEST(KnowledgeTools, WordsPickKindsAndEverythingElseIsCustom) {
  // Known words match whatever their case, and some kinds have a second spelling without the
  // underscore. There is no prefix matching: "works" stays custom although "works_at" is known. A
  // custom kind keeps the text as written, so "Mentor Of" keeps its capitals and its space.
  const struct {
    std::string word;
    types::RelationType kind;
  } relations[] = {
      {"works_at", RelationKind::WorksAt},   {"Works_At", RelationKind::WorksAt},
      {"worksat", RelationKind::WorksAt},    {"KNOWS", RelationKind::KnowsAbout},
      {"related", RelationKind::RelatedTo},  {"DependsOn", RelationKind::DependsOn},
      {"partof", RelationKind::PartOf},      {"produces", RelationKind::Produces},
      {"works", types::RelationType::custom("works")},
      {"Mentor Of", types::RelationType::custom("Mentor Of")},
  };
  for (const auto& c : relations) EXPECT_EQ(parse_relation_type(c.word), c.kind) << c.word;
  EXPECT_EQ(parse_entity_type("PERSON"), types::EntityType(EntityKind::Person));
  EXPECT_EQ(parse_entity_type("tool"), types::EntityType(EntityKind::Tool));
  // The leading space survives in the custom kind, so the parser itself does not trim.
  EXPECT_EQ(parse_entity_type(" Startup"), types::EntityType::custom(" Startup"));
}

TEST(KnowledgeTools, AddsCarryBoundedPropertiesAndClampedConfidence) {
  RecordingGraph graph;
  Json properties = Json::object();
  // Sixty keys, p100 to p159, go past the cap of 50, so p100 to p149 stay and p150 is the first to
  // be dropped. Numbers of equal width make insertion order and alphabetical order the same.
  for (int i = 0; i < 60; ++i) properties["p" + std::to_string(100 + i)] = i;
  // Both assignments replace values of keys that exist already, so the count stays 60 and both lie
  // within the first 50. The 5000-character text must come out cut to 4096, while the nested
  // object must pass through unchanged.
  properties["p100"] = std::string(5000, 'x');
  properties["p101"] = Json{{"nested", Json::array({1, 2})}};
  auto added = tool_knowledge_add_entity(
      Json{{"name", "  Alice "}, {"entity_type", "person"}, {"properties", properties}}, &graph, std::nullopt);
  ASSERT_TRUE(added) << added.error().display();
  EXPECT_EQ(*added, "Entity 'Alice' added with ID: e-1");
  const types::Entity& entity = graph.entities.at(0);
  EXPECT_EQ(entity.name, "Alice");
  EXPECT_EQ(entity.properties.size(), 50u);
  EXPECT_FALSE(entity.properties.contains("p150")) << "only the first 50 in input order";
  EXPECT_EQ(entity.properties.at("p100").get<std::string>().size(), 4096u);
  EXPECT_EQ(entity.properties.at("p101"), (Json{{"nested", Json::array({1, 2})}}));

  // Numbers are clamped to the range 0 to 1: 1.7 becomes 1 and -0.2 becomes 0. The string "0.5" is
  // not parsed; it counts as no confidence and gives the default of 1. The stored values are exact
  // in a float, so they can be compared with plain equality.
  const struct {
    Json confidence;
    float stored;
  } confidences[] = {{1.7, 1.0f}, {-0.2, 0.0f}, {"0.5", 1.0f}, {Json(), 1.0f}, {0.25, 0.25f}};
  for (const auto& c : confidences) {
    Json input{{"source", "Alice"}, {"relation", "Works_At"}, {"target", "Acme"}};
    // A null row means that the key is left out, so it tests a missing confidence and not an
    // explicit null.
    if (!c.confidence.is_null()) input["confidence"] = c.confidence;
    auto related = tool_knowledge_add_relation(input, &graph, std::nullopt);
    ASSERT_TRUE(related) << related.error().display();
    // The reply repeats the relation word as the caller wrote it, while the recorded relation
    // holds the parsed kind.
    EXPECT_EQ(*related, "Relation 'Alice' --[Works_At]--> 'Acme' added with ID: r-1");
    EXPECT_EQ(graph.relations.back().confidence, c.stored) << c.confidence;
    EXPECT_EQ(graph.relations.back().relation, types::RelationType(RelationKind::WorksAt));
  }

  const struct {
    Json input;
    std::string error;
  } refusals[] = {
      {{{"name", "   "}, {"entity_type", "person"}}, "Invalid parameter 'name': must not be empty"},
      {{{"name", "Bob"}}, "Missing required parameter 'entity_type'"},
  };
  for (const auto& r : refusals) {
    EXPECT_EQ(tool_knowledge_add_entity(r.input, &graph, std::nullopt).error().display(), r.error) << r.input;
  }
  EXPECT_EQ(tool_knowledge_add_relation(Json{{"source", "a"}, {"target", "b"}}, &graph, std::nullopt)
                .error()
                .display(),
            "Missing required parameter 'relation'");
  // Only Alice is recorded, so the refused adds never reached the graph.
  EXPECT_EQ(graph.entities.size(), 1u);
}

TEST(KnowledgeTools, QueriesNeedAFilterAndReadAsLines) {
  RecordingGraph graph;
  // A source of blanks counts as not given, which leaves this query without a filter.
  EXPECT_EQ(tool_knowledge_query(Json{{"source", "   "}}, &graph).error().display(),
            "Invalid parameter 'source/target/relation': at least one of 'source', 'target', or 'relation' is "
            "required");
  // No matches are scripted yet, so the graph returns an empty list and the tool answers with a
  // sentence instead of a count of zero.
  EXPECT_EQ(tool_knowledge_query(Json{{"relation", ""}}, &graph).value(), "No matching knowledge graph entries found.");
  EXPECT_EQ(graph.patterns.back().relation, types::RelationType::custom(""));

  const auto entity = [](std::string name, types::EntityType kind) {
    return types::Entity{"", std::move(kind), std::move(name), {}, {}, {}};
  };
  graph.matches = {
      {entity("Alice", EntityKind::Person), {"Alice", RelationKind::WorksAt, "Acme", {}, 0.9f, {}},
       entity("Acme", EntityKind::Organization)},
      {entity("Alice", EntityKind::Person), {"Alice", types::RelationType::custom("mentor"), "Bob", {}, 0.5f, {}},
       entity("Bob", types::EntityType::custom("friend"))},
  };
  EXPECT_EQ(tool_knowledge_query(Json{{"target", " Acme "}, {"max_depth", 50}}, &graph).value(),
            "Found 2 match(es) (showing 2):\n"
            "\n  Alice (Person) --[WorksAt (90%)]--> Acme (Organization)"
            "\n  Alice (Person) --[Custom(\"mentor\") (50%)]--> Bob (Custom(\"friend\"))");
  EXPECT_EQ(graph.patterns.back().target, "Acme");
  EXPECT_EQ(graph.patterns.back().max_depth, 10u);
  // A limit of 0 is obeyed rather than replaced by a default: the header still counts both
  // matches, but no line follows it. This query also leaves out max_depth, which gives 1, whereas
  // the 50 above was cut to 10.
  EXPECT_EQ(tool_knowledge_query(Json{{"source", "Alice"}, {"limit", 0}}, &graph).value(),
            "Found 2 match(es) (showing 0):\n");
  EXPECT_EQ(graph.patterns.back().max_depth, 1u);
}

}  // namespace
}  // namespace corvexa::runtime
