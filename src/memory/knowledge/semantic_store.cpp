#include "memory/knowledge/semantic_store.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <unicode/utf8.h>

#include "core/log.h"
#include "core/serde/serde.h"
#include "core/sqlite/transaction.h"
#include "core/text.h"
#include "core/time.h"
#include "memory/db/store_support.h"

namespace corvexa::memory {

namespace log = core::log;
namespace sqlite = core::sqlite;
using types::CorvexaError;
using types::MemoryFragment;

struct SemanticStore::Shared {
  mutable std::shared_mutex mutex;
  std::optional<std::string> embedding_model;
  std::shared_ptr<types::VectorStore> vector_store;
};

namespace {

constexpr std::string_view kInsertMemory =
    "INSERT INTO memories (id, radur_id, content, source, scope, confidence, metadata, created_at, accessed_at, "
    "access_count, deleted, embedding, image_url, image_embedding, modality, peer_id, embedding_model)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8, 0, 0, ?9, ?10, ?11, ?12, ?13, ?14)";

constexpr std::string_view kSelectMemories =
    "SELECT id, radur_id, content, source, scope, confidence, metadata, created_at, accessed_at, access_count, "
    "embedding, image_url, image_embedding, modality, embedding_model\n"
    "             FROM memories WHERE deleted = 0";

constexpr std::string_view kUpdateContentAndMetadata =
    "UPDATE memories SET content = ?1, metadata = ?2, accessed_at = ?3 WHERE id = ?4 AND deleted = 0";
constexpr std::string_view kUpdateContent =
    "UPDATE memories SET content = ?1, accessed_at = ?2 WHERE id = ?3 AND deleted = 0";

// A forgotten row's vector is rewritten too; only a live one is mirrored.
constexpr std::string_view kUpdateEmbedding = "UPDATE memories SET embedding = ?1, embedding_model = ?2 WHERE id = ?3";
constexpr std::string_view kMirrorRead = "SELECT content, metadata FROM memories WHERE id = ?1 AND deleted = 0";

// Only a live row is marked, so a second forget keeps the first time.
constexpr std::string_view kForgetMemory =
    "UPDATE memories SET deleted = 1, deleted_at = ?1 WHERE id = ?2 AND deleted = 0 RETURNING id";

// Vector recall scans at most this many of the newest candidates (or ten
// per wanted result, when that is more).
constexpr std::size_t kVectorCandidateFloor = 5000;
// The full-text lookup searches at most this many words of a query and
// names at most this many candidates (keyword recall looks at no more).
constexpr std::size_t kMaxKeywordTokens = 32;
constexpr std::size_t kMaxKeywordCandidates = 500;

// "%query%" with LIKE's own characters taken literally.
std::string like_pattern(std::string_view query) {
  std::string out = "%";
  for (const char c : query) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

bool is_identifier_key(std::string_view key) {
  return !key.empty() && std::ranges::all_of(key, [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

std::string_view json_kind(const Json& value) {
  if (value.is_null()) return "null";
  if (value.is_array()) return "array";
  return "object";
}

// The metadata conditions of a filter: one clause per entry whose key is an
// identifier and whose value is a boolean, number or string.
void add_metadata_clauses(StatementBuilder& q, const types::MemoryMetadata& metadata) {
  for (const auto& [key, value] : metadata) {
    if (!is_identifier_key(key)) {
      log::event(log::Level::Warn,
                 "recall: ignoring metadata filter with non-identifier key (allowed: [A-Za-z0-9_]); filter not applied",
                 {{"metadata_key", key}});
      continue;
    }
    std::optional<Param> bound;
    if (value.is_boolean()) {
      bound = std::int64_t{value.get<bool>() ? 1 : 0};
    } else if (value.is_number_integer() && (!value.is_number_unsigned() || value.get<std::uint64_t>() <=
                                                                                static_cast<std::uint64_t>(
                                                                                    std::numeric_limits<std::int64_t>::max()))) {
      bound = value.get<std::int64_t>();
    } else if (value.is_number()) {
      bound = value.get<double>();
    } else if (value.is_string()) {
      bound = value.get<std::string>();
    }
    if (!bound) {
      log::event(log::Level::Warn,
                 "recall: ignoring metadata filter with unsupported value type (only string/bool/number); filter not "
                 "applied",
                 {{"metadata_key", key}, {"value_kind", json_kind(value)}});
      continue;
    }
    // The JSON path is a parameter too, so the key never enters the SQL text.
    q.clause(" AND json_extract(metadata, ", "$." + key, ")");
    q.clause(" = ", std::move(*bound));
  }
}

void add_filter_clauses(StatementBuilder& q, const types::MemoryFilter& f) {
  if (f.radur_id) q.clause(" AND radur_id = ", f.radur_id->to_string());
  if (f.scope) q.clause(" AND scope = ", *f.scope);
  if (f.min_confidence) q.clause(" AND confidence >= ", static_cast<double>(*f.min_confidence));
  if (f.source) q.clause(" AND source = ", serde::to_json(*f.source));
  if (f.after) q.clause(" AND created_at > ", core::format_rfc3339_offset(*f.after));
  if (f.before) q.clause(" AND created_at < ", core::format_rfc3339_offset(*f.before));
  add_metadata_clauses(q, f.metadata);
  if (f.peer_id) q.clause(" AND peer_id = ", *f.peer_id);
}

core::Timestamp time_or_now(std::string_view text) {
  auto parsed = core::parse_rfc3339(text);
  return parsed ? *parsed : core::now_utc();
}

// One decoded row, or none when its metadata is corrupt (logged, skipped).
struct DecodedRow {
  MemoryFragment fragment;
  std::optional<std::string> embedding_model;
};

std::expected<std::optional<DecodedRow>, CorvexaError> decode_row(const sqlite::Statement& s) {
  RowReader r(s);
  auto id_text = r.get<std::string>(0);
  auto radur_text = r.get<std::string>(1);
  auto content = r.get<std::string>(2);
  auto source = r.get<std::string>(3);
  auto scope = r.get<std::string>(4);
  auto confidence = r.get<double>(5);
  auto metadata_text = r.get<std::string>(6);
  auto created = r.get<std::string>(7);
  auto accessed = r.get<std::string>(8);
  auto access_count = r.get<std::uint64_t>(9);
  auto embedding = r.get<std::optional<std::vector<std::uint8_t>>>(10);
  auto image_url = r.get<std::optional<std::string>>(11);
  auto image_embedding = r.get<std::optional<std::vector<std::uint8_t>>>(12);
  auto modality = r.get<std::optional<std::string>>(13);
  auto model = r.get<std::optional<std::string>>(14);
  if (r.error()) return std::unexpected(memory_error(*r.error()));

  auto id = types::MemoryId::parse(id_text);
  if (!id) return std::unexpected(CorvexaError::memory(id.error()));
  auto radur = core::Uuid::parse(radur_text);
  if (!radur) return std::unexpected(CorvexaError::memory(radur.error()));
  auto metadata = serde::from_json<types::MemoryMetadata>(metadata_text);
  if (!metadata) {
    log::event(log::Level::Error, "corrupt JSON in TEXT column; skipping row in recall",
               {{"row_id", id_text}, {"table", "memories"}, {"column", "metadata"}, {"error", metadata.error()}});
    return std::optional<DecodedRow>();
  }

  DecodedRow row;
  MemoryFragment& f = row.fragment;
  f.id = *id;
  f.radur_id = types::RadurId(*radur);
  f.content = std::move(content);
  // Unreadable stored values take defaults rather than fail the row.
  f.source = serde::from_json<types::MemorySource>(source).value_or(types::MemorySource::System);
  f.scope = std::move(scope);
  f.confidence = static_cast<float>(confidence);
  f.metadata = std::move(*metadata);
  f.created_at = time_or_now(created);
  f.accessed_at = time_or_now(accessed);
  f.access_count = access_count;
  if (embedding) f.embedding = embedding_from_bytes(*embedding);
  f.image_url = std::move(image_url);
  if (image_embedding) f.image_embedding = embedding_from_bytes(*image_embedding);
  if (modality) {
    f.modality = serde::from_json<types::MemoryModality>("\"" + *modality + "\"").value_or(types::MemoryModality::Text);
  }
  row.embedding_model = std::move(model);
  return std::optional<DecodedRow>(std::move(row));
}

// Steps through every row of `q`, handing each to `take` decoded (none for
// a row whose metadata is corrupt); the first failure ends the walk.
template <class Take>
std::expected<void, CorvexaError> each_decoded_row(const StatementBuilder& q, sqlite::Connection& c, Take take) {
  auto stmt = q.prepare(c);
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(memory_error(std::move(row.error())));
    if (!*row) return {};
    auto decoded = decode_row(*stmt);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    if (auto taken = take(std::move(*decoded)); !taken) return taken;
  }
}

// Each returned memory counts as accessed once more, now. Never fails the
// recall: a failure is logged.
void bump_access_counts(sqlite::Connection& c, const std::vector<MemoryFragment>& fragments) {
  if (fragments.empty()) return;
  auto report = [](const sqlite::Error& e) {
    log::event(log::Level::Warn, "recall: could not record memory accesses", {{"error", e}});
  };
  auto tx = sqlite::Transaction::begin(c);
  if (!tx) return report(tx.error());
  const std::string now = core::format_rfc3339_offset(core::now_utc());
  for (const MemoryFragment& f : fragments) {
    auto bumped = c.execute("UPDATE memories SET access_count = access_count + 1, accessed_at = ?1 WHERE id = ?2",
                            now, f.id.to_string());
    if (!bumped) return report(bumped.error());
  }
  if (auto committed = tx->commit(); !committed) report(committed.error());
}


// The index is asked for twice the limit, but never more than 100 hits
// beyond it.
std::size_t vector_fetch_count(std::size_t limit) {
  const std::size_t doubled = limit > std::numeric_limits<std::size_t>::max() / 2 ? std::numeric_limits<std::size_t>::max()
                                                                                  : limit * 2;
  const std::size_t padded =
      limit > std::numeric_limits<std::size_t>::max() - 100 ? std::numeric_limits<std::size_t>::max() : limit + 100;
  return std::min(doubled, padded);
}

// Whether a fetched memory passes the filter's conditions other than the
// peer (which the row fetch applied).
bool fragment_matches_filter(const MemoryFragment& f, const types::MemoryFilter& filter) {
  if (filter.radur_id && f.radur_id != *filter.radur_id) return false;
  if (filter.scope && f.scope != *filter.scope) return false;
  if (filter.min_confidence && f.confidence < *filter.min_confidence) return false;
  if (filter.source && f.source != *filter.source) return false;
  if (filter.after && !(f.created_at > *filter.after)) return false;
  if (filter.before && !(f.created_at < *filter.before)) return false;
  for (const auto& [key, value] : filter.metadata) {
    const auto it = f.metadata.find(key);
    if (it == f.metadata.end() || it->second != value) return false;
  }
  return true;
}

// Reciprocal-rank fusion of the vector ranking (fragments with a
// similarity, in list order) and the keyword ranking; equal sums keep their
// order.
void fuse_keyword_ranking(std::vector<MemoryFragment>& fragments, const std::vector<std::string>& keyword_ids) {
  constexpr double kRrf = 60.0;
  std::vector<std::pair<double, std::size_t>> scored;
  scored.reserve(fragments.size());
  std::size_t vector_rank = 0;
  for (std::size_t i = 0; i < fragments.size(); ++i) {
    double score = 0.0;
    if (fragments[i].similarity) score += 1.0 / (kRrf + static_cast<double>(++vector_rank));
    const std::string id = fragments[i].id.to_string();
    if (const auto at = std::ranges::find(keyword_ids, id); at != keyword_ids.end()) {
      score += 1.0 / (kRrf + static_cast<double>(at - keyword_ids.begin() + 1));
    }
    scored.emplace_back(score, i);
  }
  std::ranges::stable_sort(scored, std::ranges::greater{}, &std::pair<double, std::size_t>::first);
  std::vector<MemoryFragment> out;
  out.reserve(fragments.size());
  for (const auto& [score, i] : scored) out.push_back(std::move(fragments[i]));
  fragments = std::move(out);
}

// The recall engine over SQLite: vector mode with a query embedding (keyword
// hits scanned first and fused in), keyword mode when the full-text index
// (with `use_fts`) names candidates for a text query, else the literal LIKE
// match of a text query or the plain listing.
std::expected<std::vector<MemoryFragment>, CorvexaError> recall_rows(
    const SemanticStore& store, ConnectionPool& pool, std::string_view query, std::size_t limit,
    const std::optional<types::MemoryFilter>& filter, std::optional<std::span<const float>> query_embedding,
    bool bump_access, bool use_fts);

// The words of a query as the full-text lookup searches them: maximal runs
// of Unicode letters and digits (anything else, "_" and undecodable bytes
// included, separates them), at most kMaxKeywordTokens of them.
std::vector<std::string_view> keyword_tokens(std::string_view query) {
  std::vector<std::string_view> tokens;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(query.data());
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(query.size(), INT32_MAX));
  std::int32_t start = -1;
  for (std::int32_t i = 0; i < length && tokens.size() < kMaxKeywordTokens;) {
    const std::int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    const bool word = c >= 0 && core::is_alphanumeric(static_cast<char32_t>(c));
    if (word && start < 0) start = at;
    if (!word && start >= 0) {
      tokens.push_back(query.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
      start = -1;
    }
  }
  if (start >= 0 && tokens.size() < kMaxKeywordTokens) tokens.push_back(query.substr(static_cast<std::size_t>(start)));
  return tokens;
}

// Walks the live memories the full-text index ranks for `query`, best match
// first, within the filter's agent, scope and peer, and hands each to
// `take(statement, passes)` with the statement on its row (its columns are
// kSelectMemories' ones; `passes` tells whether the rest of the filter holds)
// until `take` answers false or kMaxKeywordCandidates were handed. Answers
// how many were handed; none when the query has no words or the lookup fails
// (the caller then goes on without the index). Each word is quoted, so
// nothing of the index's query language can come from the query.
//
// Each match is looked up by its id in rank order, so a query stops after
// about as many lookups as it needs rather than one per match of a frequent
// word (a memory row with its vector fills a page of its own).
template <class Take>
std::optional<std::size_t> walk_keyword_matches(sqlite::Connection& c, std::string_view query,
                                                const std::optional<types::MemoryFilter>& filter, Take take) {
  const auto tokens = keyword_tokens(query);
  if (tokens.empty()) return std::nullopt;
  std::string match;
  for (const std::string_view token : tokens) {
    if (!match.empty()) match += " OR ";
    match += '"';
    match += token;
    match += '"';
  }
  StatementBuilder ranked("SELECT memory_id FROM memories_fts WHERE memories_fts MATCH ");
  ranked.clause("", match);
  if (filter && filter->radur_id) ranked.clause(" AND radur_id = ", filter->radur_id->to_string());
  ranked.text(" ORDER BY rank");

  static constexpr std::string_view kFrom = "FROM memories WHERE deleted = 0";
  StatementBuilder lookup(kSelectMemories.substr(0, kSelectMemories.find(kFrom)));
  lookup.text(", (1");
  if (filter) {
    types::MemoryFilter rest = *filter;
    rest.radur_id.reset();
    rest.scope.reset();
    rest.peer_id.reset();
    add_filter_clauses(lookup, rest);
  }
  lookup.text(") ");
  lookup.text(kFrom);
  if (filter && filter->scope) lookup.clause(" AND scope = ", *filter->scope);
  if (filter && filter->peer_id) lookup.clause(" AND peer_id = ", *filter->peer_id);
  lookup.clause(" AND id = ", std::string());
  const int id_parameter = lookup.last_parameter();
  constexpr int kPassesColumn = 15;

  auto failed = [](const auto& error) -> std::optional<std::size_t> {
    log::event(log::Level::Debug, "memories_fts lookup failed; falling back to LIKE matching", {{"error", error}});
    return std::nullopt;
  };
  auto stmt = ranked.prepare(c);
  if (!stmt) return failed(stmt.error());
  auto row_of = lookup.prepare(c);
  if (!row_of) return failed(row_of.error());
  std::size_t handed = 0;
  while (handed < kMaxKeywordCandidates) {
    auto row = stmt->step();
    if (!row) return failed(row.error());
    if (!*row) break;
    RowReader r(*stmt);
    auto id = r.get<std::string>(0);
    if (r.error()) return failed(*r.error());
    row_of->reset();
    if (auto bound = row_of->bind(id_parameter, id); !bound) return failed(bound.error());
    auto found = row_of->step();
    if (!found) return failed(found.error());
    if (!*found) continue;
    ++handed;
    if (!take(*row_of, row_of->get<std::int64_t>(kPassesColumn).value_or(0) != 0)) break;
  }
  return handed;
}

// What the full-text index names for `query`: the ids of the live memories
// it ranks (best first, at most kMaxKeywordCandidates) within the filter's
// agent, scope and peer, and the rows of those that pass the whole filter.
struct KeywordHits {
  std::vector<std::string> ids;
  std::vector<DecodedRow> rows;
};

// None when the query has no words, nothing matches or the lookup fails.
std::optional<KeywordHits> keyword_hits(sqlite::Connection& c, std::string_view query,
                                        const std::optional<types::MemoryFilter>& filter) {
  KeywordHits hits;
  const auto walked = walk_keyword_matches(c, query, filter, [&](const sqlite::Statement& row, bool passes) {
    hits.ids.push_back(row.get<std::string>(0).value_or(""));
    if (passes) {
      auto decoded = decode_row(row);
      if (decoded && *decoded) hits.rows.push_back(std::move(**decoded));
    }
    return true;
  });
  if (!walked || hits.ids.empty()) return std::nullopt;
  return hits;
}

// Keyword recall: the first `limit` of the index's live candidates (see
// walk_keyword_matches) that pass the whole filter, best match first; none
// when the index names no candidate. Answers the candidates looked at.
std::optional<std::size_t> keyword_recall(sqlite::Connection& c, std::string_view query,
                                          const std::optional<types::MemoryFilter>& filter, std::size_t limit,
                                          std::vector<MemoryFragment>& out) {
  if (limit == 0) return std::nullopt;
  return walk_keyword_matches(c, query, filter, [&](const sqlite::Statement& row, bool passes) {
    if (!passes) return true;
    auto decoded = decode_row(row);
    if (decoded && *decoded) out.push_back(std::move((*decoded)->fragment));
    return out.size() < limit;
  });
}

// A vector recall through an attached external index: the index's nearest
// hits (twice the limit, at most 100 more) in its order, each live row of
// ours once with the hit's score as similarity (deletion, peer and filter
// enforced here), fused by reciprocal rank with the text pass when there is
// a query. A failed search is the recall's error: no fallback to the scan.
std::expected<std::vector<MemoryFragment>, CorvexaError> recall_via_index(
    const SemanticStore& store, ConnectionPool& pool, types::VectorStore& index, std::string_view query,
    std::span<const float> query_embedding, std::size_t limit, const std::optional<types::MemoryFilter>& filter,
    bool bump_access);

}  // namespace

SemanticStore::SemanticStore(std::shared_ptr<ConnectionPool> pool)
    : pool_(std::move(pool)), shared_(std::make_shared<Shared>()) {}

void SemanticStore::set_embedding_model(std::string_view name) {
  std::unique_lock lock(shared_->mutex);
  shared_->embedding_model = name.empty() ? std::nullopt : std::optional<std::string>(name);
}

std::optional<std::string> SemanticStore::active_embedding_model() const {
  std::shared_lock lock(shared_->mutex);
  return shared_->embedding_model;
}

void SemanticStore::set_vector_store(std::shared_ptr<types::VectorStore> store) {
  std::unique_lock lock(shared_->mutex);
  shared_->vector_store = std::move(store);
}

std::expected<types::MemoryId, CorvexaError> SemanticStore::remember(
    types::RadurId radur, std::string_view content, types::MemorySource source, std::string_view scope,
    const types::MemoryMetadata& metadata, std::optional<std::span<const float>> embedding,
    std::optional<std::string_view> peer_id) const {
  const types::MemoryId id = types::MemoryId::random();
  const std::string now = core::format_rfc3339_offset(core::now_utc());

  double confidence = 1.0;
  if (auto it = metadata.find("confidence"); it != metadata.end() && it->second.is_number()) {
    confidence = it->second.get<double>();
  }
  confidence = std::clamp(confidence, 0.0, 1.0);

  std::optional<std::vector<std::uint8_t>> blob;
  std::optional<std::string> model;
  if (embedding) {
    blob = embedding_to_bytes(*embedding);
    model = active_embedding_model();
  }

  {
    auto c = borrow(*pool_);
    if (!c) return std::unexpected(std::move(c.error()));
    auto stmt = (*c)->prepare(kInsertMemory);
    if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
    auto bound = stmt->bind_all(id.to_string(), radur.to_string(), content, serde::to_json(source), scope, confidence,
                                serde::to_json(metadata), now);
    if (bound && blob) bound = stmt->bind(9, sqlite::Blob{*blob});
    if (bound) bound = stmt->bind(12, std::string_view("text"));
    if (bound) bound = stmt->bind(13, peer_id);
    if (bound) bound = stmt->bind(14, model);
    if (!bound) return std::unexpected(memory_error(std::move(bound.error())));
    if (auto run = stmt->run(); !run) return std::unexpected(memory_error(std::move(run.error())));
  }

  std::shared_ptr<types::VectorStore> mirror;
  {
    std::shared_lock lock(shared_->mutex);
    mirror = shared_->vector_store;
  }
  if (embedding && mirror) {
    // The row is committed: a failed mirror is logged, not reported, since a
    // caller that retried on an error would store the memory twice.
    if (auto inserted = mirror->insert(id.to_string(), *embedding, content, metadata); !inserted) {
      log::event(log::Level::Warn, "remember: the vector store mirror refused the memory; it stays in SQLite",
                 {{"memory_id", id.to_string()}, {"error", inserted.error().display()}});
    }
  }
  return id;
}

std::expected<void, CorvexaError> SemanticStore::update_content(
    const types::MemoryId& id, std::string_view content, const std::optional<types::MemoryMetadata>& metadata) const {
  const std::string now = core::format_rfc3339_offset(core::now_utc());
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto stmt = metadata ? (*c)->prepare(kUpdateContentAndMetadata) : (*c)->prepare(kUpdateContent);
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  auto bound = metadata ? stmt->bind_all(content, serde::to_json(*metadata), now, id.to_string())
                        : stmt->bind_all(content, now, id.to_string());
  if (!bound) return std::unexpected(memory_error(std::move(bound.error())));
  if (auto run = stmt->run(); !run) return std::unexpected(memory_error(std::move(run.error())));
  return {};
}

std::expected<void, CorvexaError> SemanticStore::update_embedding(const types::MemoryId& id,
                                                                  std::span<const float> vector) const {
  const std::vector<std::uint8_t> blob = embedding_to_bytes(vector);
  const std::optional<std::string> model = active_embedding_model();
  std::shared_ptr<types::VectorStore> mirror;
  {
    std::shared_lock lock(shared_->mutex);
    mirror = shared_->vector_store;
  }
  std::string content;
  std::string metadata_text;
  {
    auto c = borrow(*pool_);
    if (!c) return std::unexpected(std::move(c.error()));
    auto stmt = (*c)->prepare(kUpdateEmbedding);
    if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
    auto bound = stmt->bind(1, sqlite::Blob{blob});
    if (bound) bound = stmt->bind(2, model);
    if (bound) bound = stmt->bind(3, id.to_string());
    if (!bound) return std::unexpected(memory_error(std::move(bound.error())));
    if (auto run = stmt->run(); !run) return std::unexpected(memory_error(std::move(run.error())));
    if (!mirror) return {};
    auto read = (*c)->prepare(kMirrorRead);
    if (!read) return std::unexpected(memory_error(std::move(read.error())));
    if (auto by_id = read->bind_all(id.to_string()); !by_id) return std::unexpected(memory_error(std::move(by_id.error())));
    auto row = read->step();
    if (!row) return std::unexpected(memory_error(std::move(row.error())));
    if (!*row) return {};
    RowReader r(*read);
    content = r.get<std::string>(0);
    metadata_text = r.get<std::string>(1);
    if (r.error()) return std::unexpected(memory_error(*r.error()));
  }
  // The connection is back in the pool before the index is asked.
  auto metadata = serde::from_json<types::MemoryMetadata>(metadata_text);
  if (!metadata) {
    log::event(log::Level::Error,
               "update_embedding: metadata column unparseable, skipping external vector-store mirror (embedding "
               "recall may stay stale for this id)",
               {{"memory_id", id.to_string()}, {"error", metadata.error()}});
    return {};
  }
  return mirror->insert(id.to_string(), vector, content, *metadata);
}

std::expected<std::optional<MemoryFragment>, CorvexaError> SemanticStore::get_by_id(const types::MemoryId& id) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  StatementBuilder q(kSelectMemories);
  q.clause(" AND id = ", id.to_string());
  auto stmt = q.prepare(**c);
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  auto row = stmt->step();
  if (!row) return std::unexpected(memory_error(std::move(row.error())));
  if (!*row) return std::optional<MemoryFragment>();
  auto decoded = decode_row(*stmt);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  if (!*decoded) return std::optional<MemoryFragment>();
  return std::optional<MemoryFragment>(std::move((*decoded)->fragment));
}

std::expected<bool, CorvexaError> SemanticStore::forget(const types::MemoryId& id) const {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(core::now_utc().time_since_epoch()).count();
  const std::array<Param, 2> params{Param(static_cast<std::int64_t>(now)), Param(id.to_string())};
  auto marked = soft_delete_returning_ids(kForgetMemory, params);
  if (!marked) return std::unexpected(std::move(marked.error()));
  delete_from_vector_store(*marked);
  return !marked->empty();
}

std::expected<std::vector<std::string>, CorvexaError> SemanticStore::soft_delete_returning_ids(
    std::string_view sql, std::span<const Param> params) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto stmt = (*c)->prepare(sql);
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  if (static_cast<std::size_t>(stmt->parameter_count()) != params.size()) {
    return std::unexpected(CorvexaError::memory_msg(fmt::format(
        "soft delete takes {} parameters, {} given", stmt->parameter_count(), params.size())));
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int index = static_cast<int>(i + 1);
    auto bound = std::visit([&](const auto& v) { return stmt->bind(index, v); }, params[i]);
    if (!bound) return std::unexpected(memory_error(std::move(bound.error())));
  }
  std::vector<std::string> marked;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(memory_error(std::move(row.error())));
    if (!*row) break;
    auto marked_id = stmt->get<std::string>(0);
    if (!marked_id) return std::unexpected(memory_error(std::move(marked_id.error())));
    marked.push_back(std::move(*marked_id));
  }
  return marked;
}

void SemanticStore::delete_from_vector_store(std::span<const std::string> ids) const {
  if (ids.empty()) return;
  std::shared_ptr<types::VectorStore> index;
  {
    std::shared_lock lock(shared_->mutex);
    index = shared_->vector_store;
  }
  if (!index) return;
  for (const std::string& gone : ids) {
    if (auto removed = index->remove(gone); !removed) {
      log::event(log::Level::Warn, "failed to delete forgotten memory from the external vector store",
                 {{"backend", index->backend_name()}, {"memory_id", gone}, {"error", removed.error().display()}});
    }
  }
}

std::expected<std::vector<MemoryFragment>, CorvexaError> SemanticStore::recall(
    std::string_view query, std::size_t limit, const std::optional<types::MemoryFilter>& filter,
    std::optional<std::span<const float>> query_embedding, bool bump_access) const {
  if (query_embedding) {
    std::shared_ptr<types::VectorStore> index;
    {
      std::shared_lock lock(shared_->mutex);
      index = shared_->vector_store;
    }
    if (index) return recall_via_index(*this, *pool_, *index, query, *query_embedding, limit, filter, bump_access);
  }
  return recall_rows(*this, *pool_, query, limit, filter, query_embedding, bump_access, true);
}

}  // namespace corvexa::memory

namespace corvexa::memory {

namespace {

std::expected<std::vector<MemoryFragment>, CorvexaError> recall_rows(
    const SemanticStore& store, ConnectionPool& pool, std::string_view query, std::size_t limit,
    const std::optional<types::MemoryFilter>& filter, std::optional<std::span<const float>> query_embedding,
    bool bump_access, bool use_fts) {
  std::vector<MemoryFragment> fragments;
  {
    auto c = borrow(pool);
    if (!c) return std::unexpected(std::move(c.error()));
    // Best keyword match first: the index's rank decides, not confidence.
    const std::optional<std::size_t> keyword_only =
        use_fts && !query.empty() && !query_embedding ? keyword_recall(**c, query, filter, limit, fragments)
                                                      : std::nullopt;
    std::optional<KeywordHits> keyword =
        use_fts && !query.empty() && query_embedding ? keyword_hits(**c, query, filter) : std::nullopt;

    if (keyword_only && *keyword_only > 0) {
      log::event(log::Level::Debug,
                 fmt::format("FTS recall: {} results from {} candidates", fragments.size(), *keyword_only));
      if (!fragments.empty()) {
        if (bump_access) bump_access_counts(**c, fragments);
        return fragments;
      }
    } else {
      StatementBuilder q(kSelectMemories);
      if (!query_embedding && !query.empty()) q.clause(" AND content LIKE ", like_pattern(query), " ESCAPE '\\'");
      if (filter) add_filter_clauses(q, *filter);
      if (!query_embedding) {
        q.text(" ORDER BY confidence DESC, accessed_at DESC, access_count DESC");
      } else {
        q.text(" ORDER BY created_at DESC");
      }
      const std::size_t candidate_limit = query_embedding ? std::max(limit * 10, kVectorCandidateFloor) : limit;
      q.clause(" LIMIT ", static_cast<std::int64_t>(std::min<std::size_t>(candidate_limit, INT64_MAX)));

      const std::optional<std::string> active_model = query_embedding ? store.active_embedding_model() : std::nullopt;
      std::vector<bool> stale;
      std::size_t rows_read = 0;
      auto take = [&](DecodedRow&& decoded) {
        const auto& model = decoded.embedding_model;
        stale.push_back(active_model && model && !model->empty() && *model != *active_model);
        fragments.push_back(std::move(decoded.fragment));
      };
      // Keyword hits are read first (newest first), so a large agent's
      // matches are among the vector candidates even when older rows are cut
      // off; the newest rows follow. The hits come from the index's walk:
      // ordering the agent's rows by whether they are hits would read every
      // one of them.
      std::unordered_set<std::string> hit_ids;
      if (query_embedding && keyword) {
        auto& hits = keyword->rows;
        rows_read += hits.size();
        std::ranges::stable_sort(hits, std::ranges::greater{},
                                 [](const DecodedRow& row) { return row.fragment.created_at; });
        if (hits.size() > candidate_limit) hits.resize(candidate_limit);
        for (DecodedRow& hit : hits) {
          hit_ids.insert(hit.fragment.id.to_string());
          take(std::move(hit));
        }
      }
      auto read = each_decoded_row(q, **c, [&](std::optional<DecodedRow> decoded) -> std::expected<void, CorvexaError> {
        ++rows_read;
        if (!decoded || fragments.size() >= candidate_limit) return {};
        if (!hit_ids.empty() && hit_ids.contains(decoded->fragment.id.to_string())) return {};
        take(std::move(*decoded));
        return {};
      });
      if (!read) return std::unexpected(std::move(read.error()));

      if (query_embedding) {
        std::size_t stale_count = 0;
        for (std::size_t i = 0; i < fragments.size(); ++i) {
          if (stale[i]) {
            ++stale_count;
          } else if (fragments[i].embedding) {
            fragments[i].similarity = types::cosine_similarity(*query_embedding, *fragments[i].embedding);
          }
        }
        if (stale_count > 0) {
          log::event(log::Level::Warn,
                     "Vector recall: candidates were embedded by a different model and were not scored; re-embed them "
                     "or restore the previous embedding_model",
                     {{"stale", stale_count}, {"candidates", rows_read}, {"active_model", active_model.value_or("")}});
        }
        auto score = [](const MemoryFragment& f) {
          return f.similarity.value_or(-std::numeric_limits<float>::infinity());
        };
        std::ranges::stable_sort(fragments, std::ranges::greater{}, score);
        if (keyword) fuse_keyword_ranking(fragments, keyword->ids);
        if (filter && filter->min_similarity) {
          const float floor = *filter->min_similarity;
          std::erase_if(fragments, [floor](const MemoryFragment& f) { return !f.similarity || *f.similarity < floor; });
        }
      }
      if (fragments.size() > limit) fragments.resize(limit);
      if (bump_access) bump_access_counts(**c, fragments);
      return fragments;
    }
  }
  // The index matched only rows the rest of the filter removes: the literal
  // match may still find some (on a connection taken after this one went
  // back).
  return recall_rows(store, pool, query, limit, filter, std::nullopt, bump_access, false);
}

std::expected<std::vector<MemoryFragment>, CorvexaError> recall_via_index(
    const SemanticStore& store, ConnectionPool& pool, types::VectorStore& index, std::string_view query,
    std::span<const float> query_embedding, std::size_t limit, const std::optional<types::MemoryFilter>& filter,
    bool bump_access) {
  // The index answers for the vectors it holds: no embedding-model check
  // here. Rows, deletion, peers and the filter are still ours.
  auto hits = index.search(query_embedding, vector_fetch_count(limit), filter);
  if (!hits) return std::unexpected(std::move(hits.error()));
  log::event(log::Level::Debug, fmt::format("VectorStore ({}) recall: {} results", index.backend_name(), hits->size()));

  std::vector<types::MemoryId> ids;
  ids.reserve(hits->size());
  for (const types::VectorSearchResult& hit : *hits) {
    auto id = types::MemoryId::parse(hit.id);
    if (!id) {
      log::event(log::Level::Warn,
                 "vector store returned a non-UUID id; dropping that result and continuing with the rest of the recall",
                 {{"backend", index.backend_name()}, {"vector_id", hit.id.substr(0, 64)}, {"error", id.error()}});
      continue;
    }
    ids.push_back(*id);
  }

  std::map<std::string, MemoryFragment> rows;
  if (!ids.empty()) {
    auto c = borrow(pool);
    if (!c) return std::unexpected(std::move(c.error()));
    StatementBuilder q(kSelectMemories);
    for (std::size_t i = 0; i < ids.size(); ++i) q.clause(i == 0 ? " AND id IN (" : ",", ids[i].to_string());
    q.text(")");
    if (filter && filter->peer_id) q.clause(" AND peer_id = ", *filter->peer_id);
    auto read = each_decoded_row(q, **c, [&](std::optional<DecodedRow> decoded) -> std::expected<void, CorvexaError> {
      // A row whose metadata no longer reads fails this road's recall.
      if (!decoded) return std::unexpected(CorvexaError::memory_msg("corrupt JSON in TEXT column memories.metadata"));
      std::string key = decoded->fragment.id.to_string();
      rows.emplace(std::move(key), std::move(decoded->fragment));
      return {};
    });
    if (!read) return std::unexpected(std::move(read.error()));
  }

  std::vector<MemoryFragment> fragments;
  for (const types::MemoryId& id : ids) {
    auto node = rows.extract(id.to_string());
    if (node) fragments.push_back(std::move(node.mapped()));
  }
  if (filter) std::erase_if(fragments, [&](const MemoryFragment& f) { return !fragment_matches_filter(f, *filter); });
  for (MemoryFragment& f : fragments) {
    const std::string id = f.id.to_string();
    for (const types::VectorSearchResult& hit : *hits) {
      if (hit.id == id) f.similarity = hit.score;
    }
  }

  if (!query.empty()) {
    auto keyword = store.recall(query, limit, filter, std::nullopt, false);
    if (!keyword) return std::unexpected(std::move(keyword.error()));
    std::vector<std::string> keyword_ids;
    keyword_ids.reserve(keyword->size());
    for (MemoryFragment& k : *keyword) {
      keyword_ids.push_back(k.id.to_string());
      const bool present = std::ranges::any_of(fragments, [&](const MemoryFragment& f) { return f.id == k.id; });
      if (!present) fragments.push_back(std::move(k));
    }
    fuse_keyword_ranking(fragments, keyword_ids);
  }
  if (filter && filter->min_similarity) {
    const float floor = *filter->min_similarity;
    std::erase_if(fragments, [floor](const MemoryFragment& f) { return !f.similarity || *f.similarity < floor; });
  }
  if (fragments.size() > limit) fragments.resize(limit);

  if (bump_access && !fragments.empty()) {
    auto c = borrow(pool);
    if (!c) {
      log::event(log::Level::Warn, "memory recall (vector store): pool.get() for access-count bump failed");
      return fragments;
    }
    bump_access_counts(**c, fragments);
  }
  return fragments;
}

}  // namespace

}  // namespace corvexa::memory
