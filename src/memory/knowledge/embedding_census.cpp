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
    auto model = r.get<std::optional<std::string>>(0);
    auto count = r.get<std::uint64_t>(1);
    if (r.error()) return std::unexpected(memory_error(*r.error()));
    // NULL and the empty text are both "no stamp": one bucket.
    census[model && !model->empty() ? *model : std::string(kUnstampedEmbeddings)] += count;
  }
  return census;
}

std::string stale_embedding_summary(const std::map<std::string, std::uint64_t>& census, std::string_view active) {
  std::string out;
  for (const auto& [model, count] : census) {
    if (model == active) continue;
    if (!out.empty()) out += ", ";
    out += model + "=" + std::to_string(count);
  }
  return out;
}

}  // namespace corvexa::memory
