#include "memory/knowledge/proactive_memory_store.h"

#include <string>

#include "core/json.h"
#include "core/log.h"
#include "core/serde/serde.h"
#include "core/uuid.h"

namespace corvexa::memory {

namespace log = core::log;

namespace {

// The namespace of the ids of entities made from triples, so that one name of
// one kind is one entity per agent and peer however often it is stored.
const core::Uuid kTripleEntityNamespace = core::Uuid::new_v5(core::Uuid(), "corvexa.triple-entity");

template <class Kind>
Kind kind_from_text(std::string_view text) {
  auto fixed = serde::from_json_value<Kind>(Json(std::string(text)));
  return fixed ? std::move(*fixed) : Kind::custom(std::string(text));
}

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

}  // namespace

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
  if (!*found || (*found)->radur_id != *radur) return false;
  return semantic_.forget(*id);
}

types::EntityType entity_type_from_text(std::string_view text) { return kind_from_text<types::EntityType>(text); }

types::RelationType relation_type_from_text(std::string_view text) {
  return kind_from_text<types::RelationType>(text);
}

void ProactiveMemoryStore::store_relations(std::span<const types::RelationTriple> triples, std::string_view radur_id,
                                           std::optional<std::string_view> peer_id) const {
  for (const types::RelationTriple& triple : triples) {
    bool ends_stored = true;
    for (const auto& [name, type] : {std::pair{&triple.subject, &triple.subject_type},
                                     std::pair{&triple.object, &triple.object_type}}) {
      types::Entity entity;
      entity.entity_type = entity_type_from_text(*type);
      entity.name = *name;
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

    types::GraphPattern same{relation.source, relation.relation, relation.target, 0};
    if (auto existing = knowledge_.query_graph_scoped(same, radur_id, peer_id.value_or(""))) {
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
