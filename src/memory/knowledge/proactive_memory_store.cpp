/*
 * Turns extracted triples into entities and relations of an agent's knowledge graph, and turns a
 * query back into a text block of matching relations. On the write path the type words are mapped
 * to kinds first, because both the entity id and the duplicate check depend on the mapped kind. On
 * the read path candidate names are taken from the query, each is looked up as source and as
 * target, and the merged matches are cut to a fixed number of lines. Removing a memory is separate
 * from the graph and works on the semantic store, with an ownership check before the forget.
 */
#include "memory/knowledge/proactive_memory_store.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/json.h"
#include "core/log.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "core/uuid.h"

namespace corvexa::memory {

namespace log = core::log;

namespace {

// The namespace of the ids of entities made from triples, so that one name of
// one kind is one entity per agent and peer however often it is stored.
const core::Uuid kTripleEntityNamespace = core::Uuid::new_v5(core::Uuid(), "corvexa.triple-entity");

// One row of an alias table. The text must be written in lower case, because it is compared with
// lower-cased input and would otherwise never match.
template <class Kind>
struct KindAlias {
  std::string_view text;
  typename Kind::Kind kind;
};

using EntityKind = types::EntityKind;
using RelationKind = types::RelationKind;

// The words extractors write for each kind, lower-cased.
constexpr KindAlias<types::EntityType> kEntityAliases[] = {
    {"person", EntityKind::Person},     {"org", EntityKind::Organization},   {"company", EntityKind::Organization},
    {"organization", EntityKind::Organization}, {"project", EntityKind::Project}, {"idea", EntityKind::Concept},
    {"concept", EntityKind::Concept},   {"event", EntityKind::Event},        {"place", EntityKind::Location},
    {"location", EntityKind::Location}, {"doc", EntityKind::Document},       {"document", EntityKind::Document},
    {"tool", EntityKind::Tool},         {"language", EntityKind::Tool},      {"framework", EntityKind::Tool},
};
// Several words share a kind, which also decides what counts as a duplicate: "employed_at" between
// two names is the same relation as "works_at" between them, so store_relations looks for the one
// when given the other.
constexpr KindAlias<types::RelationType> kRelationAliases[] = {
    {"works_at", RelationKind::WorksAt},     {"employed_at", RelationKind::WorksAt},
    {"knows", RelationKind::KnowsAbout},     {"knows_about", RelationKind::KnowsAbout},
    {"related_to", RelationKind::RelatedTo}, {"depends_on", RelationKind::DependsOn},
    {"owned_by", RelationKind::OwnedBy},     {"created_by", RelationKind::CreatedBy},
    {"located_in", RelationKind::LocatedIn}, {"lives_in", RelationKind::LocatedIn},
    {"part_of", RelationKind::PartOf},       {"uses", RelationKind::Uses},
    {"prefers", RelationKind::Uses},         {"produces", RelationKind::Produces},
};

// The kind a type text names once lower-cased; any other text (the empty
// one too) is a custom kind holding the lower-cased text.
template <class Kind, std::size_t N>
Kind kind_from_text(std::string_view text, const KindAlias<Kind> (&aliases)[N]) {
  std::string lowered = core::to_lower(text);
  for (const auto& alias : aliases) {
    if (alias.text == lowered) return Kind(alias.kind);
  }
  return Kind::custom(std::move(lowered));
}

// Builds the same id for the same input on every call. The zero bytes keep the parts apart, so
// text cannot shift from one part into the next and give an equal key. A missing peer and an empty
// one give the same id, while the name keeps its case, so "Alice" and "alice" are two entities.
// Changing the order of the parts or the JSON form of a kind would give known names new ids.
std::string entity_id(std::string_view radur_id, std::optional<std::string_view> peer_id, std::string_view name,
                      const types::EntityType& kind) {
  std::string key(radur_id);
  key += '\0';
  key += peer_id.value_or("");
  key += '\0';
  key += serde::to_json(kind);
  key += '\0';
  key += name;
  return core::Uuid::new_v5(kTripleEntityNamespace, key).to_string();
}

// The code point at byte `i` of `text` (negative when undecodable), and
// moves `i` past it.
UChar32 next_code_point(std::string_view text, std::int32_t& i) {
  UChar32 c = 0;
  // U8_NEXT reads at `i` without checking it first, so `i` must be below the length. It moves on
  // even over malformed bytes, which is what ends the loop in trim_to_alphanumeric.
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, static_cast<std::int32_t>(text.size()), c);
  return c;
}

// The sign test keeps the negative value of an undecodable byte from being cast to a huge code
// point.
bool alphanumeric(UChar32 c) { return c >= 0 && core::is_alphanumeric(static_cast<char32_t>(c)); }

// `token` without the characters at either end that are not letters or
// digits.
std::string_view trim_to_alphanumeric(std::string_view token) {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool found = false;
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(token.size());) {
    const auto at = static_cast<std::size_t>(i);
    if (alphanumeric(next_code_point(token, i))) {
      if (!found) begin = at;
      found = true;
      // Moves on with each letter or digit, so the last one sets the end and punctuation inside
      // stays: "(Alice's)," becomes "Alice's".
      end = static_cast<std::size_t>(i);
    }
  }
  return found ? token.substr(begin, end - begin) : std::string_view();
}

// Needs a token that is not empty; graph_names makes sure of that with its length test.
bool starts_upper_case(std::string_view token) {
  std::int32_t i = 0;
  const UChar32 first = next_code_point(token, i);
  return first >= 0 && u_isupper(first);
}

// The names of a query whose relations are looked up, in byte order, once each.
std::set<std::string> graph_names(std::string_view query) {
  std::set<std::string> names;
  for (const std::string_view raw : core::split_white_space(query)) {
    const std::string_view token = trim_to_alphanumeric(raw);
    // The length is in bytes: "I" is dropped, while a single two-byte capital such as "É" passes.
    if (token.size() < 2 || !starts_upper_case(token)) continue;
    names.emplace(token);
    // Tokens hold no blanks, so "New York" is looked up as "New", "new", "York" and "york", not as
    // "new_york".
    names.insert(normalize_entity_id(token));
  }
  const std::string lowered = core::to_lower(query);
  if (lowered.find("my ") != std::string::npos || lowered.find("i ") != std::string::npos ||
      lowered.starts_with("what did i")) {
    names.emplace("User");
    names.emplace("user");
  }
  return names;
}

std::string graph_line(const types::GraphMatch& match) {
  return fmt::format("- {} ({}) \u2192 {} \u2192 {} ({})\n", match.source.name, match.source.entity_type.text_form(),
                     match.relation.relation.text_form(), match.target.name, match.target.entity_type.text_form());
}

}  // namespace

std::string normalize_entity_id(std::string_view name) {
  std::string id = core::to_lower(name);
  std::replace(id.begin(), id.end(), ' ', '_');
  return id;
}

// The order of the names matters: matches are collected name by name and only the first ones are
// shown, so names early in byte order (upper case before lower case in ASCII) win when there are
// too many.
std::optional<std::string> ProactiveMemoryStore::graph_context(std::string_view query, std::string_view radur_id) const {
  const std::set<std::string> names = graph_names(query);
  if (names.empty()) return std::nullopt;
  std::vector<types::GraphMatch> matches;
  std::unordered_set<std::string> seen;
  for (const std::string& name : names) {
    for (const bool as_source : {true, false}) {
      types::GraphPattern pattern;
      (as_source ? pattern.source : pattern.target) = name;
      pattern.max_depth = 1;
      auto found = knowledge_.query_graph_scoped(pattern, radur_id, std::nullopt);
      if (!found) continue;
      for (types::GraphMatch& match : *found) {
        // A relation whose two ends are both named is found twice. For "Alice" and "Acme", the
        // relation from Alice to Acme turns up first with "Acme" as target, then with "Alice" as
        // source, and the second find is dropped. The key must be built before the match is moved
        // from.
        std::string key = match.source.id + "-" + match.relation.relation.text_form() + "-" + match.target.id;
        if (seen.insert(std::move(key)).second) matches.push_back(std::move(match));
      }
    }
  }
  if (matches.empty()) return std::nullopt;
  std::string text = "## Knowledge Graph\n\n";
  // The limit applies only after every name was queried, so it bounds the text and not the number
  // of queries.
  const std::size_t shown = std::min(matches.size(), kGraphContextMaxLines);
  for (std::size_t i = 0; i < shown; ++i) text += graph_line(matches[i]);
  return text;
}

// The error text differs from that of the free parse_radur_id in memory_browse.h, which says
// "Invalid agent id".
std::expected<types::RadurId, types::CorvexaError> ProactiveMemoryStore::parse_radur_id(std::string_view text) {
  auto parsed = types::RadurId::parse(text);
  if (!parsed) {
    return std::unexpected(types::CorvexaError::internal("Failed to parse user_id: " + parsed.error().display()));
  }
  return *parsed;
}

std::expected<bool, types::CorvexaError> ProactiveMemoryStore::remove(std::string_view memory_id,
                                                                      std::string_view radur_id) const {
  auto id = types::MemoryId::parse(memory_id);
  if (!id) return std::unexpected(types::CorvexaError::internal("Invalid memory_id: " + id.error().display()));
  auto radur = parse_radur_id(radur_id);
  if (!radur) return std::unexpected(std::move(radur.error()));
  auto found = semantic_.get_by_id(*id);
  if (!found) return std::unexpected(std::move(found.error()));
  // forget is given only the memory id, so this comparison is what keeps one agent from removing
  // another's memory. No namespace rule is checked here; delete_with_guard does that for calls
  // made on a user's behalf.
  if (!*found || (*found)->radur_id != *radur) return false;
  return semantic_.forget(*id);
}

types::EntityType entity_type_from_text(std::string_view text) { return kind_from_text(text, kEntityAliases); }

types::RelationType relation_type_from_text(std::string_view text) { return kind_from_text(text, kRelationAliases); }

void ProactiveMemoryStore::store_relations(std::span<const types::RelationTriple> triples, std::string_view radur_id,
                                           std::optional<std::string_view> peer_id) const {
  for (const types::RelationTriple& triple : triples) {
    // The break below leaves only the loop over the two ends, so this flag carries the failure out
    // and skips the relation. A subject stored before its object failed stays in the graph.
    bool ends_stored = true;
    for (const auto& [name, type] : {std::pair{&triple.subject, &triple.subject_type},
                                     std::pair{&triple.object, &triple.object_type}}) {
      types::Entity entity;
      entity.entity_type = entity_type_from_text(*type);
      entity.name = *name;
      // Uses the mapped kind, not the raw word, so the kind must be set first: "Acme" as "org" and
      // later as "company" gets one id.
      entity.id = entity_id(radur_id, peer_id, *name, entity.entity_type);
      if (auto added = knowledge_.add_entity(entity, radur_id, peer_id); !added) {
        log::event(log::Level::Warn, "Failed to store relation entity",
                   {{"entity", *name}, {"error", added.error().display()}});
        ends_stored = false;
        break;
      }
    }
    if (!ends_stored) continue;

    types::Relation relation;
    relation.source = triple.subject;
    relation.relation = relation_type_from_text(triple.relation);
    relation.target = triple.object;
    relation.confidence = kStoredTripleConfidence;

    // Names both ends and the mapped kind but not the confidence, so a relation already there is
    // kept as it is.
    types::GraphPattern same{relation.source, relation.relation, relation.target, 0};
    if (auto existing = knowledge_.query_graph_scoped(same, radur_id, peer_id.value_or(""))) {
      // Goes on to the next triple. As each relation is added before the next triple is checked, a
      // triple repeated within one call is checked against its first copy too.
      if (!existing->empty()) continue;
    } else {
      log::event(log::Level::Warn, "Relation dedup check failed (non-fatal): " + existing.error().display());
    }
    if (auto added = knowledge_.add_relation(relation, radur_id, peer_id); !added) {
      log::event(log::Level::Warn, "Failed to store relation",
                 {{"relation", triple.relation}, {"error", added.error().display()}});
    }
  }
}

}  // namespace corvexa::memory
