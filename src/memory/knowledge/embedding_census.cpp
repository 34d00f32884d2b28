/*
 * Compares the stored vectors' model stamps with the model now in use, over the live rows of
 * `memories`. One query groups the vectors by stamp into a map, from which the summary is built in
 * memory without touching the database again. The listing runs its own query for ids and texts, so
 * rows written in between can make the two disagree. Both queries drop their partial result on the
 * first failing row.
 */
#include "memory/knowledge/embedding_census.h"

#include <optional>

#include "memory/db/store_support.h"

namespace corvexa::memory {

std::expected<std::map<std::string, std::uint64_t>, types::CorvexaError> embedding_model_census(ConnectionPool& pool) {
  auto c = borrow(pool);
  if (!c) return std::unexpected(std::move(c.error()));
  auto stmt = (*c)->prepare(
      "SELECT embedding_model, COUNT(*) FROM memories WHERE deleted = 0 AND embedding IS NOT NULL GROUP BY "
      "embedding_model");
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  std::map<std::string, std::uint64_t> census;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(memory_error(std::move(row.error())));
    if (!*row) break;
    RowReader r(*stmt);
    // Read as optional because the column may be NULL, which a plain string read would have to
    // treat as an error or a value.
    auto model = r.get<std::optional<std::string>>(0);
    // SQL groups NULL and '' apart, so the count is added to the bucket rather than assigned: 3
    // NULL rows and 2 empty ones give 5.
    auto count = r.get<std::uint64_t>(1);
    if (r.error()) return std::unexpected(memory_error(*r.error()));
    // NULL and the empty text are both "no stamp": one bucket.
    census[model && !model->empty() ? *model : std::string(kUnstampedEmbeddings)] += count;
  }
  return census;
}

// With {"a": 3, "b": 2, "c": 1} and "a" active the text is "b=2, c=1", in the map's key order.
std::string stale_embedding_summary(const std::map<std::string, std::uint64_t>& census, std::string_view active) {
  std::string out;
  for (const auto& [model, count] : census) {
    if (model == active) continue;
    if (!out.empty()) out += ", ";
    out += model + "=" + std::to_string(count);
  }
  return out;
}

std::expected<std::vector<StaleEmbedding>, types::CorvexaError> list_stale_embeddings(ConnectionPool& pool,
                                                                                      std::string_view active,
                                                                                      std::size_t limit) {
  auto c = borrow(pool);
  if (!c) return std::unexpected(std::move(c.error()));
  // The stamp tests keep NULL and '' out, so fewer rows can be listed here than the summary
  // counts.
  auto stmt = (*c)->prepare(
      "SELECT id, content FROM memories WHERE deleted = 0 AND embedding IS NOT NULL AND embedding_model IS NOT NULL "
      "AND embedding_model != '' AND embedding_model != ?1 ORDER BY created_at ASC LIMIT ?2");
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  if (auto bound = stmt->bind_all(std::string(active), static_cast<std::int64_t>(limit)); !bound) {
    return std::unexpected(memory_error(std::move(bound.error())));
  }
  std::vector<StaleEmbedding> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(memory_error(std::move(row.error())));
    if (!*row) break;
    RowReader r(*stmt);
    auto id_text = r.get<std::string>(0);
    auto content = r.get<std::string>(1);
    if (r.error()) return std::unexpected(memory_error(*r.error()));
    auto id = types::MemoryId::parse(id_text);
    if (!id) return std::unexpected(types::CorvexaError::memory_msg("invalid memory id '" + id_text + "'"));
    out.push_back({*id, std::move(content)});
  }
  return out;
}

}  // namespace corvexa::memory
