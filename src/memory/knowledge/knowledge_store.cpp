/*
 * Writes entities and relations as rows with JSON and time columns, and reads them back as joined
 * source, relation and target triples. A query adds its filters to one fixed SELECT, whose columns
 * are read by position and then parsed into typed values. The column order of that SELECT and the
 * indices in `read_match` must change together. A relation keeps its endpoints as plain text,
 * which is matched to entities only when a query runs, so a relation may be stored before its
 * entities.
 */
#include "memory/knowledge/knowledge_store.h"

#include <utility>

#include "core/log.h"
#include "core/serde/serde.h"
#include "core/time.h"
#include "core/uuid.h"
#include "memory/db/store_support.h"

namespace corvexa::memory {

namespace log = core::log;
namespace sqlite = core::sqlite;
using types::CorvexaError;

namespace {

// Columns 0 to 5 are the source entity, 6 to 12 the relation and 13 to 18 the target. A name
// matches only inside the relation's agent, while an id matches across agents; both need the same
// peer. If two entities fit one endpoint, the relation yields a row for each. The closing `WHERE
// 1=1` lets every filter be added with a leading AND.
constexpr std::string_view kSelectMatches =
    "SELECT\n"
    "s.id, s.entity_type, s.name, s.properties, s.created_at, s.updated_at,\n"
    "r.id, r.source_entity, r.relation_type, r.target_entity, r.properties, r.confidence, r.created_at,\n"
    "t.id, t.entity_type, t.name, t.properties, t.created_at, t.updated_at\n"
    "FROM relations r\n"
    "JOIN entities s ON ((r.source_entity = s.id OR (r.source_entity = s.name AND s.radur_id = r.radur_id)) AND "
    "s.peer_id = r.peer_id)\n"
    "JOIN entities t ON ((r.target_entity = t.id OR (r.target_entity = t.name AND t.radur_id = r.radur_id)) AND "
    "t.peer_id = r.peer_id)\n"
    "WHERE 1=1";

std::string stored_now() { return core::format_rfc3339_offset(core::now_utc()); }

// The log entry carries the place of the damage, while the returned error holds just the parser's
// text. Without the log, nobody could find the row from the error alone.
CorvexaError corrupt_column(std::string_view what, std::initializer_list<core::log::Field> fields,
                            const std::string& error) {
  log::event(log::Level::Error, what, fields);
  return CorvexaError::serialization(error, nullptr);
}

// The raw texts of one entity, in the order of its SELECT columns; `read_entity` fills them by
// position, so the order of the members matters.
struct EntityColumns {
  std::string id, kind, name, properties, created, updated;
};

// `row_id`, `table` and `column` serve only the log entry and do not affect the parsing.
std::expected<core::Timestamp, CorvexaError> parse_timestamp(const std::string& text, std::string_view row_id,
                                                             std::string_view table, std::string_view column) {
  auto parsed = core::parse_rfc3339(text);
  if (parsed) return *parsed;
  const std::string error = parsed.error().display();
  return std::unexpected(corrupt_column("corrupt RFC3339 timestamp in TEXT column",
                                        {{"row_id", row_id}, {"table", table}, {"column", column}, {"error", error}},
                                        error));
}

// Parses the columns in turn and stops at the first damaged one, so a row with several is logged
// for one column only.
std::expected<types::Entity, CorvexaError> parse_entity(const EntityColumns& c) {
  auto corrupt = [&](std::string_view column, const serde::Error& e) {
    return corrupt_column("corrupt JSON in TEXT column",
                          {{"row_id", c.id}, {"table", "entities"}, {"column", column}, {"error", e.display()}},
                          e.display());
  };
  auto kind = serde::from_json<types::EntityType>(c.kind);
  if (!kind) return std::unexpected(corrupt("entity_type", kind.error()));
  auto properties = serde::from_json<types::JsonMap>(c.properties);
  if (!properties) return std::unexpected(corrupt("properties", properties.error()));
  auto created = parse_timestamp(c.created, c.id, "entities", "created_at");
  if (!created) return std::unexpected(std::move(created.error()));
  auto updated = parse_timestamp(c.updated, c.id, "entities", "updated_at");
  if (!updated) return std::unexpected(std::move(updated.error()));
  return types::Entity{c.id, std::move(*kind), c.name, std::move(*properties), *created, *updated};
}

// The relation keeps the endpoint texts as stored, which may be names, even though the match also
// carries the resolved entities.
std::expected<types::Relation, CorvexaError> parse_relation(const std::string& source, const std::string& kind_text,
                                                            const std::string& target,
                                                            const std::string& properties_text, double confidence,
                                                            const std::string& created_text) {
  auto corrupt = [&](std::string_view column, const serde::Error& e) {
    return corrupt_column(
        "corrupt JSON in TEXT column",
        {{"source", source}, {"target", target}, {"table", "relations"}, {"column", column}, {"error", e.display()}},
        e.display());
  };
  auto kind = serde::from_json<types::RelationType>(kind_text);
  if (!kind) return std::unexpected(corrupt("relation_type", kind.error()));
  auto properties = serde::from_json<types::JsonMap>(properties_text);
  if (!properties) return std::unexpected(corrupt("properties", properties.error()));
  // The relation's own id is not passed in, so the log identifies the row by its two endpoints,
  // for example "a->b".
  auto created = parse_timestamp(created_text, source + "->" + target, "relations", "created_at");
  if (!created) return std::unexpected(std::move(created.error()));
  // Confidence was widened from float to double when stored, so narrowing it here gives back the
  // same value.
  return types::Relation{source, std::move(*kind), target, std::move(*properties), static_cast<float>(confidence),
                         *created};
}

// Reads six neighbouring columns starting at `first`. The reads stand in a braced list, which C++
// evaluates from left to right.
EntityColumns read_entity(RowReader& r, int first) {
  return {r.get<std::string>(first),     r.get<std::string>(first + 1), r.get<std::string>(first + 2),
          r.get<std::string>(first + 3), r.get<std::string>(first + 4), r.get<std::string>(first + 5)};
}

std::expected<types::GraphMatch, CorvexaError> read_match(const sqlite::Statement& stmt) {
  RowReader r(stmt);
  const EntityColumns source = read_entity(r, 0);
  (void)r.get<std::string>(6);  // a match carries no relation id
  const auto source_ref = r.get<std::string>(7);
  const auto kind = r.get<std::string>(8);
  const auto target_ref = r.get<std::string>(9);
  const auto properties = r.get<std::string>(10);
  const auto confidence = r.get<double>(11);
  const auto created = r.get<std::string>(12);
  const EntityColumns target = read_entity(r, 13);
  // Read failures are checked once, after all 19 columns and before any text is parsed, so a
  // column that could not be read is not misreported as corrupt JSON.
  if (r.error()) return std::unexpected(memory_error(*r.error()));

  auto source_entity = parse_entity(source);
  if (!source_entity) return std::unexpected(std::move(source_entity.error()));
  auto relation = parse_relation(source_ref, kind, target_ref, properties, confidence, created);
  if (!relation) return std::unexpected(std::move(relation.error()));
  auto target_entity = parse_entity(target);
  if (!target_entity) return std::unexpected(std::move(target_entity.error()));
  return types::GraphMatch{std::move(*source_entity), std::move(*relation), std::move(*target_entity)};
}

}  // namespace

// Insert and update are one upsert, so no other writer can slip in between a lookup and the write.
// The timestamps in `entity` are ignored; the store's clock supplies them.
std::expected<std::string, CorvexaError> KnowledgeStore::add_entity(const types::Entity& entity,
                                                                   std::string_view radur_id,
                                                                   std::optional<std::string_view> peer_id) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  std::string id = entity.id.empty() ? core::Uuid::new_v4().to_string() : entity.id;
  // ?5 fills both times on insert, so they start equal; the conflict branch moves only
  // `updated_at`. A missing peer is stored as "" because SQLite treats NULLs as distinct in a
  // unique key, and a NULL peer would never conflict.
  auto written = (*c)->execute(
      "INSERT INTO entities (id, entity_type, name, properties, created_at, updated_at, radur_id, peer_id)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?5, ?6, ?7)\n"
      "ON CONFLICT(id, peer_id) DO UPDATE SET name = ?3, properties = ?4, updated_at = ?5",
      id, serde::to_json(entity.entity_type), entity.name, serde::to_json(entity.properties), stored_now(), radur_id,
      peer_id.value_or(""));
  if (!written) return std::unexpected(memory_error(std::move(written.error())));
  return id;
}

// As each call makes a new id, storing the same relation twice gives two rows and later two
// matches. The creation time in `relation` is ignored in favour of the current time.
std::expected<std::string, CorvexaError> KnowledgeStore::add_relation(const types::Relation& relation,
                                                                     std::string_view radur_id,
                                                                     std::optional<std::string_view> peer_id) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  std::string id = core::Uuid::new_v4().to_string();
  auto written = (*c)->execute(
      "INSERT INTO relations (id, source_entity, relation_type, target_entity, properties, confidence, created_at, "
      "radur_id, peer_id)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      id, relation.source, serde::to_json(relation.relation), relation.target, serde::to_json(relation.properties),
      static_cast<double>(relation.confidence), stored_now(), radur_id, peer_id.value_or(""));
  if (!written) return std::unexpected(memory_error(std::move(written.error())));
  return id;
}

// A missing peer means something else here than on writing: it matches relations of all peers,
// whereas "" restricts the query to those stored without one. A missing agent likewise spans all
// agents.
std::expected<std::vector<types::GraphMatch>, CorvexaError> KnowledgeStore::query_graph_scoped(
    const types::GraphPattern& pattern, std::optional<std::string_view> radur_id,
    std::optional<std::string_view> peer_id) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));

  StatementBuilder q(kSelectMatches);
  // The two calls build one bracketed condition, so they must stay together. Without the brackets
  // the OR would bind more loosely than the ANDs around it and let rows past the other filters.
  if (pattern.source) {
    q.clause(" AND (s.id = ", *pattern.source);
    q.clause(" OR s.name = ", *pattern.source, ")");
  }
  // Kinds are stored as JSON text, so the filter has to be serialized the same way to compare
  // equal.
  if (pattern.relation) q.clause(" AND r.relation_type = ", serde::to_json(*pattern.relation));
  if (pattern.target) {
    q.clause(" AND (t.id = ", *pattern.target);
    q.clause(" OR t.name = ", *pattern.target, ")");
  }
  if (radur_id) q.clause(" AND r.radur_id = ", std::string(*radur_id));
  if (peer_id) q.clause(" AND r.peer_id = ", std::string(*peer_id));
  // The id breaks ties between equal times and keeps the order stable. The limit counts joined
  // rows, so a relation with several fitting entities uses up more than one of the 100.
  q.text(" ORDER BY r.created_at, r.id LIMIT 100");

  auto stmt = q.prepare(**c);
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  std::vector<types::GraphMatch> matches;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(memory_error(std::move(row.error())));
    if (!*row) return matches;
    auto match = read_match(*stmt);
    // Matches gathered so far are dropped, so a damaged row is never mistaken for a shorter
    // result.
    if (!match) return std::unexpected(std::move(match.error()));
    matches.push_back(std::move(*match));
  }
}

}  // namespace corvexa::memory
