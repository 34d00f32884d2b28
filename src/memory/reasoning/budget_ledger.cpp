/*
 * Records what reasoning requests cost and sums the spend from a given moment on. BudgetTracker
 * borrows a connection per call and runs ensure_table on it before the insert or the sum, so
 * neither needs a separate setup step. Times are stored and compared as text, which ties new_now,
 * month_start_text and the spend query to one UTC format. The monthly limit is only carried by the
 * tracker; neither record nor spent_since checks against it.
 */
#include "memory/reasoning/budget_ledger.h"

#include <fmt/format.h>

#include <chrono>

#include "core/sqlite/connection.h"
#include "core/text_cut.h"

namespace corvexa::memory::reasoning {
namespace {

constexpr std::string_view kCreateTableSql =
    "CREATE TABLE IF NOT EXISTS reasoning_budget (\n"
    "            timestamp          TEXT NOT NULL,\n"
    "            level              TEXT NOT NULL,\n"
    "            input_tokens       INTEGER NOT NULL,\n"
    "            output_tokens      INTEGER NOT NULL,\n"
    "            estimated_cost_usd REAL NOT NULL,\n"
    "            query_preview      TEXT NOT NULL\n"
    "        )";

constexpr std::string_view kInsertSql =
    "INSERT INTO reasoning_budget\n"
    "             (timestamp, level, input_tokens, output_tokens, estimated_cost_usd, query_preview)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

// SUM over no rows is NULL, which COALESCE turns into 0.0, so a month without entries reads as a
// spend of zero. The comparison is by text and works because both sides are UTC in the same
// layout, from year down to second.
constexpr std::string_view kSpendSql =
    "SELECT COALESCE(SUM(estimated_cost_usd), 0.0)\n"
    "             FROM reasoning_budget\n"
    "             WHERE timestamp >= ?1";

std::expected<PooledConnection, ReasoningError> take(ConnectionPool& pool) {
  auto connection = pool.get();
  if (!connection) return std::unexpected(ReasoningError::memory("pool get: " + connection.error().display()));
  return std::move(*connection);
}

}  // namespace

BudgetRecord BudgetRecord::new_now(ReasoningLevel level, std::string_view label, double cost) {
  BudgetRecord record;
  record.timestamp = core::format_rfc3339_offset(core::now_utc());
  record.level = level;
  record.estimated_cost_usd = cost;
  record.query_preview = std::string(core::prefix_bytes(label, kBudgetPreviewMaxBytes));
  return record;
}

std::expected<void, ReasoningError> ensure_table(core::sqlite::Connection& connection) {
  // IF NOT EXISTS makes this repeatable before every use; a table that is already there keeps its
  // columns and rows.
  if (auto made = connection.execute(kCreateTableSql); !made) {
    return std::unexpected(ReasoningError::memory("ensure reasoning_budget table: " + made.error().display()));
  }
  return {};
}

std::string month_start_text(core::Timestamp now) {
  // Rounds down to the UTC day, since a calendar date can only be built from whole days.
  const auto day = std::chrono::floor<std::chrono::days>(now);
  const std::chrono::year_month_day date{day};
  // The zero padding keeps text order equal to time order: March must be 03, because a bare 3
  // would sort after 10.
  return fmt::format("{:04}-{:02}-01T00:00:00+00:00", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()));
}

std::expected<void, ReasoningError> BudgetTracker::record(BudgetRecord record) const {
  auto connection = take(*pool_);
  if (!connection) return std::unexpected(std::move(connection.error()));
  if (auto made = ensure_table(**connection); !made) return made;
  // The arguments follow the column list of kInsertSql, and the level is stored by its ledger
  // name, not as a number.
  auto written = (*connection)->execute(kInsertSql, record.timestamp, level_ledger_name(record.level),
                                        record.input_tokens, record.output_tokens, record.estimated_cost_usd,
                                        record.query_preview);
  if (!written) return std::unexpected(ReasoningError::memory(written.error().display()));
  return {};
}

std::expected<double, ReasoningError> BudgetTracker::spent_since(std::string_view month_start) const {
  auto connection = take(*pool_);
  if (!connection) return std::unexpected(std::move(connection.error()));
  // On a database without the table this creates it, so the query below gives 0.0 instead of
  // failing.
  if (auto made = ensure_table(**connection); !made) return std::unexpected(std::move(made.error()));
  auto spent = (*connection)->query_row<double>(kSpendSql, month_start);
  if (!spent) return std::unexpected(ReasoningError::memory(spent.error().display()));
  return *spent;
}

}  // namespace corvexa::memory::reasoning
