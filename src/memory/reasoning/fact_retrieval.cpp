/*
 * Collects stored facts that may help answer a question, from semantic recall, session search,
 * key-value entries and the knowledge graph. retrieve_facts picks the sources by reasoning level,
 * gathers their results in a fixed order, then drops repeats by dedup_key and stops at the limit,
 * so the order of gathering decides which facts survive. Semantic recall is the one source whose
 * failure fails the whole call; the other three yield an empty list instead. Relevance is set per
 * source and plays no part in the order or the selection here.
 */
#include "memory/reasoning/fact_retrieval.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <unordered_set>

#include "core/log.h"
#include "core/sqlite/connection.h"
#include "core/text.h"
#include "core/utf8.h"
#include "memory/memory_substrate.h"

namespace corvexa::memory::reasoning {
namespace {

using core::log::Level;

// Both key-value queries use ?1 for the key and ?2 for the row cap; the radur_id comes last as ?3,
// so kv_lookup binds the same first two values for either.
constexpr std::string_view kKvByKeySql =
    "SELECT radur_id, key, value\n"
    "                 FROM kv_store\n"
    "                 WHERE key = ?1\n"
    "                 LIMIT ?2";
constexpr std::string_view kKvByKeyForRadurSql =
    "SELECT radur_id, key, value\n"
    "                 FROM kv_store\n"
    "                 WHERE key = ?1 AND radur_id = ?3\n"
    "                 LIMIT ?2";

// An exact key match counts in full, while an entity found by a part of its name gets less.
constexpr float kKvRelevance = 1.0f;
constexpr float kGraphRelevance = 0.6f;

// Indexed by the numeric value of the entity kind, so the order must follow the enum's. Custom
// kinds have no entry and are answered by entity_kind_name before the lookup.
constexpr std::array<std::string_view, 8> kEntityKindNames = {
    "Person", "Organization", "Project", "Concept", "Event", "Location", "Document", "Tool"};

std::string entity_kind_name(const types::EntityType& type) {
  if (const std::string* custom = type.custom_text()) return *custom;
  return std::string(kEntityKindNames[static_cast<std::size_t>(type.kind())]);
}

// The prefix keeps the sources apart: a memory and an entity that both had the id 7 become "mem:7"
// and "kg:7" and are both kept.
std::string dedup_key(const FactSource& source) {
  return std::visit(
      [](const auto& s) -> std::string {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, MemoryFact>) {
          return "mem:" + s.memory_id;
        } else if constexpr (std::is_same_v<S, SessionFact>) {
          return "ses:" + s.session_id + ":" + std::to_string(s.message_index);
        } else if constexpr (std::is_same_v<S, GraphFact>) {
          return "kg:" + s.entity_id;
        } else {
          // The key stands alone, without its radur_id. In a lookup across all of them, entries
          // with the same key count as one fact and the first one gathered stays.
          return "kv:" + s.key;
        }
      },
      source);
}

void append(std::vector<FactReference>& to, std::vector<FactReference> from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// An entity qualifies when its lower-cased name holds the whole lower-cased
// question or any of its words.
bool names_entity(std::string_view name, std::string_view question, const std::vector<std::string_view>& words) {
  // Only the name is lowered here; graph_facts passes the question and its words already
  // lower-cased.
  const std::string lowered = core::to_lower(name);
  if (lowered.find(question) != std::string::npos) return true;
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view word) { return lowered.find(word) != std::string::npos; });
}

std::vector<FactReference> graph_facts(MemorySubstrate& memory, std::string_view question,
                                       std::optional<types::RadurId> radur) {
  // A failed graph query leaves the answer to the other sources.
  auto matches = memory.query_graph(types::GraphPattern{}, radur);
  if (!matches) return {};
  const std::string lowered = core::to_lower(question);
  // The words are views into `lowered`, which therefore has to outlive them.
  const std::vector<std::string_view> words = core::split_white_space(lowered);
  std::vector<FactReference> out;
  for (const types::GraphMatch& match : *matches) {
    for (const types::Entity* entity : {&match.source, &match.target}) {
      // Checked before each entity, not each match, since one match can add both its source and
      // its target. An entity that occurs in several matches is added again and uses up room;
      // retrieve_facts later drops the repeats by id.
      if (out.size() >= kFactsPerSource) return out;
      if (!names_entity(entity->name, lowered, words)) continue;
      out.push_back(FactReference{GraphFact{entity->id}, entity_kind_name(entity->entity_type) + ": " + entity->name,
                                  kGraphRelevance, core::format_rfc3339_offset(entity->updated_at)});
    }
  }
  return out;
}

// The value column as text, whether it was stored as bytes or as text.
std::optional<std::string> value_bytes(core::sqlite::Statement& stmt, int column) {
  // The type is taken from the stored value, because SQLite lets one column hold different types
  // from row to row. Numbers and NULL give nothing, and kv_lookup then skips the row.
  const auto type = stmt.column_type(column);
  if (type == core::sqlite::ColumnType::Blob) {
    auto blob = stmt.read_blob(column);
    if (!blob) return std::nullopt;
    return core::utf8_repaired(std::string_view(reinterpret_cast<const char*>(blob->data()), blob->size()));
  }
  if (type == core::sqlite::ColumnType::Text) {
    auto text = stmt.read_text(column);
    if (!text) return std::nullopt;
    return core::utf8_repaired(*text);
  }
  return std::nullopt;
}

// Looks up each word of the question as a complete key, in the order of the words, until n facts
// are found. Errors are plain text here; structured_kv_token_lookup logs them and goes on without
// facts.
std::expected<std::vector<FactReference>, std::string> kv_lookup(MemorySubstrate& memory,
                                                                 const std::vector<std::string_view>& words,
                                                                 std::optional<types::RadurId> radur,
                                                                 std::size_t n) {
  auto connection = memory.pool()->get();
  if (!connection) return std::unexpected("pool get: " + connection.error().display());
  auto stmt = (*connection)->prepare(radur ? kKvByKeyForRadurSql : kKvByKeySql);
  if (!stmt) return std::unexpected("prepare failed: " + stmt.error().display());
  const std::string radur_text = radur ? radur->to_string() : std::string();
  std::vector<FactReference> out;
  for (std::string_view word : words) {
    if (out.size() >= n) break;
    // The statement is prepared once and reused for each word. SQLite refuses new bindings on a
    // statement that is still being stepped, so the reset has to come first.
    stmt->reset();
    auto bound = radur ? stmt->bind_all(word, n, radur_text) : stmt->bind_all(word, n);
    if (!bound) return std::unexpected("query_map failed: " + bound.error().display());
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::unexpected("query_map failed: " + row.error().display());
      if (!*row) break;
      auto key = stmt->get<std::string>(1);
      auto value = value_bytes(*stmt, 2);
      // A row that does not read as text and bytes is left out.
      if (!key || !value) continue;
      out.push_back(FactReference{KvFact{*key}, *key + " = " + *value, kKvRelevance, std::nullopt});
      // The SQL cap holds per word, this one for the total: with n = 5 and 4 facts from the first
      // word, the second may match 5 rows but only 1 is taken.
      if (out.size() >= n) break;
    }
  }
  // Leaving the loop at the cap can stop the statement in the middle of its rows; the reset ends
  // that read.
  stmt->reset();
  return out;
}

}  // namespace

std::expected<std::vector<FactReference>, ReasoningError> semantic_recall(MemorySubstrate& memory,
                                                                          std::string_view question,
                                                                          std::optional<types::RadurId> radur,
                                                                          std::size_t n) {
  if (n == 0) return std::vector<FactReference>{};
  const std::optional<types::MemoryFilter> filter = radur ? types::MemoryFilter::radur(*radur) : types::MemoryFilter{};
  auto fragments = memory.recall(question, n, filter);
  if (!fragments) return std::unexpected(ReasoningError::memory("recall failed: " + fragments.error().display()));
  std::vector<FactReference> out;
  out.reserve(fragments->size());
  for (const types::MemoryFragment& fragment : *fragments) {
    out.push_back(FactReference{MemoryFact{fragment.id.to_string()}, fragment.content,
                                std::clamp(fragment.confidence, 0.0f, 1.0f),
                                core::format_rfc3339_offset(fragment.created_at)});
  }
  return out;
}

std::vector<FactReference> session_search_facts(MemorySubstrate& memory, std::string_view question,
                                                std::optional<types::RadurId> radur, std::size_t n) {
  if (n == 0) return {};
  // Offset 0 asks for the first page of at most n hits.
  auto hits = memory.search_sessions_paginated(question, radur, n, 0);
  if (!hits) {
    core::log::event(Level::Warn, "FTS5 session search degraded: " + hits.error().display(), {{"query", question}});
    return {};
  }
  std::vector<FactReference> out;
  out.reserve(hits->size());
  for (const SessionSearchResult& hit : *hits) {
    const float relevance = std::min(1.0f, static_cast<float>(1.0 / (1.0 + std::fabs(hit.rank))));
    // Every hit carries message index 0, so two hits from one session share a dedup key and
    // retrieve_facts keeps the first.
    out.push_back(FactReference{SessionFact{hit.session_id, 0}, hit.snippet, relevance, std::nullopt});
  }
  return out;
}

std::vector<FactReference> structured_kv_token_lookup(MemorySubstrate& memory, std::string_view question,
                                                      std::optional<types::RadurId> radur, std::size_t n) {
  if (n == 0) return {};
  // The words keep the case they were typed in, unlike in graph_facts, because they are compared
  // with whole keys.
  const std::vector<std::string_view> words = core::split_white_space(question);
  if (words.empty()) return {};
  auto facts = kv_lookup(memory, words, radur, n);
  if (!facts) {
    core::log::event(Level::Warn, "structured KV lookup degraded: " + facts.error(), {{"query", question}});
    return {};
  }
  return std::move(*facts);
}

std::expected<std::vector<FactReference>, ReasoningError> retrieve_facts(MemorySubstrate& memory,
                                                                         std::string_view question,
                                                                         std::optional<types::RadurId> radur,
                                                                         std::size_t count, ReasoningLevel level) {
  // The caller's count is capped, and a count of 0 ends in an empty result.
  const std::size_t limit = std::min(count, kFactLimitCap);
  std::vector<FactReference> gathered;
  if (level == ReasoningLevel::Minimal) {
    append(gathered, structured_kv_token_lookup(memory, question, radur, limit));
    // At the minimal level recall only fills what the key lookup left open: with a limit of 10 and
    // 3 key facts it is asked for 7, and with 10 key facts it does not run at all.
    if (gathered.size() < limit) {
      auto recalled = semantic_recall(memory, question, radur, limit - gathered.size());
      if (!recalled) return std::unexpected(std::move(recalled.error()));
      append(gathered, std::move(*recalled));
    }
  } else {
    // From here on each source is asked for its own fixed number, whatever the limit, so there may
    // be more facts than fit. Those gathered first win: recall, then sessions, then keys, then the
    // graph.
    auto recalled = semantic_recall(memory, question, radur, kFactsPerSource);
    if (!recalled) return std::unexpected(std::move(recalled.error()));
    append(gathered, std::move(*recalled));
    append(gathered, session_search_facts(memory, question, radur, kFactsPerSource));
    // The comparison relies on the levels being declared in ascending order.
    if (level >= ReasoningLevel::Medium) {
      append(gathered, structured_kv_token_lookup(memory, question, radur, kFactsPerSource));
      append(gathered, graph_facts(memory, question, radur));
    }
  }
  std::vector<FactReference> kept;
  std::unordered_set<std::string> seen;
  for (FactReference& fact : gathered) {
    if (kept.size() >= limit) break;
    // insert reports false for a key seen before, so the earliest copy stays. Repeats do not count
    // toward the limit, and a later fact can take their place.
    if (!seen.insert(dedup_key(fact.source)).second) continue;
    kept.push_back(std::move(fact));
  }
  return kept;
}

}  // namespace corvexa::memory::reasoning
