#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/serde/describe.h"
#include "core/time.h"
#include "types/memory/memory.h"

// The records of an agent's knowledge graph: entity and relation kinds,
// entities, relations, graph queries and their answers, and the hit of an
// external vector index. Plain values; copy freely between threads. Only the
// two kinds have a serialized form (see KnowledgeKind); the tools and routes that
// show the other records build their own JSON or text.
namespace corvexa::types {

// The fixed kinds of an entity, in their stored order; Custom carries a text.
enum class EntityKind : std::uint8_t { Person, Organization, Project, Concept, Event, Location, Document, Tool, Custom };

// The fixed kinds of a relation, in their stored order; Custom carries a text.
enum class RelationKind : std::uint8_t {
  WorksAt, KnowsAbout, RelatedTo, DependsOn, OwnedBy, CreatedBy, LocatedIn, PartOf, Uses, Produces, Custom
};

namespace detail {

// One fixed kind as an alternative of a kind's variant: an empty value
// standing for the enumerator K.
template <auto K>
struct FixedKind {
  friend bool operator==(const FixedKind&, const FixedKind&) = default;
};

template <auto K>
constexpr auto serde_describe(serde::Tag<FixedKind<K>>) {
  return serde::record<FixedKind<K>>("FixedKind");
}

// std::variant<FixedKind<K(0)>, ..., FixedKind<K(Custom - 1)>, std::string>:
// one alternative per enumerator, in order, the last one the custom text.
template <class K, class Indices = std::make_index_sequence<static_cast<std::size_t>(K::Custom)>>
struct KindVariant;
template <class K, std::size_t... I>
struct KindVariant<K, std::index_sequence<I...>> {
  using type = std::variant<FixedKind<static_cast<K>(I)>..., std::string>;
};

}  // namespace detail

// The kind of an entity or a relation: one of the fixed kinds of K, or a
// custom kind carrying its own text. A plain value.
//
// JSON form (also how the knowledge store keeps it): a fixed kind is the
// string of its name ("person", "works_at"), a custom kind {"custom": "text"}.
// Readers also take {"person": null}; names are case-sensitive, an unknown
// name fails with an unknown-variant error listing every name, the bare string
// "custom" fails since a custom kind needs its text, and so does an object with
// more than one key.
template <class K>
struct KnowledgeKind {
  using Kind = K;
  // The index of the held alternative is the kind.
  using Variant = typename detail::KindVariant<K>::type;

  Variant value;

  // A fixed kind (Kind::Custom gives a custom kind with empty text).
  KnowledgeKind(Kind kind = Kind{}) : value(holding(static_cast<std::size_t>(kind))) {}
  static KnowledgeKind custom(std::string text) {
    KnowledgeKind k(Kind::Custom);
    std::get<std::string>(k.value) = std::move(text);
    return k;
  }

  Kind kind() const { return static_cast<Kind>(value.index()); }
  // The custom text, or null for a fixed kind.
  const std::string* custom_text() const { return std::get_if<std::string>(&value); }

  // The text form shown where the graph is rendered as text: the enumerator
  // name ("Person", "WorksAt"), or for a custom kind Custom("text") with the
  // text quoted and escaped.
  std::string text_form() const;

  friend bool operator==(const KnowledgeKind&, const KnowledgeKind&) = default;

 private:
  static Variant holding(std::size_t index) {
    return [index]<std::size_t... I>(std::index_sequence<I...>) {
      Variant v;
      ((I == index ? (void)v.template emplace<I>() : void()), ...);
      return v;
    }(std::make_index_sequence<std::variant_size_v<Variant>>{});
  }
};

using EntityType = KnowledgeKind<EntityKind>;
using RelationType = KnowledgeKind<RelationKind>;

template <>
std::string EntityType::text_form() const;
template <>
std::string RelationType::text_form() const;

constexpr auto serde_describe(serde::Tag<EntityType>) {
  using K = EntityKind;
  using serde::alternative;
  using detail::FixedKind;
  return serde::externally_tagged(
      "EntityType", &EntityType::value, alternative<FixedKind<K::Person>>("person"),
      alternative<FixedKind<K::Organization>>("organization"), alternative<FixedKind<K::Project>>("project"),
      alternative<FixedKind<K::Concept>>("concept"), alternative<FixedKind<K::Event>>("event"),
      alternative<FixedKind<K::Location>>("location"), alternative<FixedKind<K::Document>>("document"),
      alternative<FixedKind<K::Tool>>("tool"), alternative<std::string>("custom"));
}

constexpr auto serde_describe(serde::Tag<RelationType>) {
  using K = RelationKind;
  using serde::alternative;
  using detail::FixedKind;
  return serde::externally_tagged(
      "RelationType", &RelationType::value, alternative<FixedKind<K::WorksAt>>("works_at"),
      alternative<FixedKind<K::KnowsAbout>>("knows_about"), alternative<FixedKind<K::RelatedTo>>("related_to"),
      alternative<FixedKind<K::DependsOn>>("depends_on"), alternative<FixedKind<K::OwnedBy>>("owned_by"),
      alternative<FixedKind<K::CreatedBy>>("created_by"), alternative<FixedKind<K::LocatedIn>>("located_in"),
      alternative<FixedKind<K::PartOf>>("part_of"), alternative<FixedKind<K::Uses>>("uses"),
      alternative<FixedKind<K::Produces>>("produces"), alternative<std::string>("custom"));
}

// A node of the graph.
struct Entity {
  std::string id;
  EntityType entity_type;
  std::string name;  // display name
  JsonMap properties;
  core::Timestamp created_at;
  core::Timestamp updated_at;

  friend bool operator==(const Entity&, const Entity&) = default;
};

// An edge of the graph; `source` and `target` name entities by id or by name.
struct Relation {
  std::string source;
  RelationType relation;
  std::string target;
  JsonMap properties;
  float confidence = 0.0f;
  core::Timestamp created_at;

  friend bool operator==(const Relation&, const Relation&) = default;
};

// A graph query. An absent condition matches anything, so the pattern with
// every condition absent matches every relation.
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
  JsonMap metadata;

  friend bool operator==(const VectorSearchResult&, const VectorSearchResult&) = default;
};

}  // namespace corvexa::types
