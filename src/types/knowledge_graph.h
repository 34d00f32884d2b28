#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/serde/value.h"
#include "core/time.h"
#include "types/memory.h"

// The records of an agent's knowledge graph: entity and relation kinds,
// entities, relations, graph queries and their answers, and the hit of an
// external vector index. Plain values; copy freely between threads.
namespace corvexa::types {

// The kind of an entity: one of eight fixed kinds or a custom kind carrying
// its own text.
struct EntityType {
  enum class Kind : std::uint8_t { Person, Organization, Project, Concept, Event, Location, Document, Tool, Custom };

  Kind kind = Kind::Person;
  std::string custom;  // the custom text; empty unless kind is Custom

  static EntityType custom_kind(std::string text) { return {Kind::Custom, std::move(text)}; }

  // The text form shown where the graph is rendered as text: the enumerator
  // name ("Person"), or for a custom kind Custom("text") with the text quoted
  // and escaped.
  std::string text_form() const;

  friend bool operator==(const EntityType&, const EntityType&) = default;
};

// The kind of a relation: one of ten fixed kinds or a custom kind carrying
// its own text.
struct RelationType {
  enum class Kind : std::uint8_t {
    WorksAt, KnowsAbout, RelatedTo, DependsOn, OwnedBy, CreatedBy, LocatedIn, PartOf, Uses, Produces, Custom
  };

  Kind kind = Kind::WorksAt;
  std::string custom;  // the custom text; empty unless kind is Custom

  static RelationType custom_kind(std::string text) { return {Kind::Custom, std::move(text)}; }

  // As EntityType::text_form: "WorksAt", or Custom("text").
  std::string text_form() const;

  friend bool operator==(const RelationType&, const RelationType&) = default;
};

// A node of the graph.
struct Entity {
  std::string id;
  EntityType entity_type;
  std::string name;  // display name
  MemoryMetadata properties;
  core::Timestamp created_at;
  core::Timestamp updated_at;

  friend bool operator==(const Entity&, const Entity&) = default;
};

// An edge of the graph; `source` and `target` name entities by id or by name.
struct Relation {
  std::string source;
  RelationType relation;
  std::string target;
  MemoryMetadata properties;
  float confidence = 0.0f;
  core::Timestamp created_at;

  friend bool operator==(const Relation&, const Relation&) = default;
};

// A graph query. An absent part matches anything, so the pattern with every
// part absent matches every relation.
struct GraphPattern {
  std::optional<std::string> source;
  std::optional<RelationType> relation;
  std::optional<std::string> target;
  std::uint32_t max_depth = 0;  // the traversal depth the caller asks for

  friend bool operator==(const GraphPattern&, const GraphPattern&) = default;
};

// One answer of a graph query.
struct GraphMatch {
  Entity source;
  Relation relation;
  Entity target;

  friend bool operator==(const GraphMatch&, const GraphMatch&) = default;
};

// One hit of an external vector index.
struct VectorSearchResult {
  std::string id;  // the id the vector was inserted under
  float score = 0.0f;
  std::string payload;
  MemoryMetadata metadata;

  friend bool operator==(const VectorSearchResult&, const VectorSearchResult&) = default;
};

}  // namespace corvexa::types
