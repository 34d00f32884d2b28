/*
 * Writes finished worker runs to a SQLite table and reads them back as a listing or as totals for
 * one parent. Each store method borrows its own pooled connection for the length of the call. A
 * write passes a status check, then an insert and a prune in one transaction; a read steps a
 * prepared statement, and RowReader turns its columns into a struct. Errors travel back as values
 * until record_ephemeral_run, which logs them and stops there.
 */
#include "memory/ephemeral_run_store.h"

#include "core/log.h"
#include "core/sqlite/transaction.h"
#include "core/text_cut.h"
#include "memory/db/store_support.h"

namespace corvexa::memory {

using core::sqlite::Transaction;
using core::sqlite::TransactionBehavior;
using types::CorvexaError;

namespace {

// The insert and the listing share this list, so its order must match both the values bound in
// record() and the indexes 0 to 19 in map_run_row. A new column needs a change in all three places
// and one more placeholder.
constexpr std::string_view kRunColumns =
    "id, parent_radur_id, label, worker_name, radur_type, task, response, status, error, provider, model, "
    "iterations, tool_calls, input_tokens, output_tokens, cost_usd, latency_ms, started_at, finished_at, truncated";

// rollup_for_parent compares with the literal 'failed' in its SQL, so the spelling has to agree in
// both places.
bool is_known_status(std::string_view status) { return status == "completed" || status == "failed"; }

std::expected<EphemeralRunRow, core::sqlite::Error> map_run_row(const core::sqlite::Statement& stmt) {
  RowReader r(stmt);
  EphemeralRunRow row;
  row.id = r.get<std::string>(0);
  row.parent_radur_id = r.get<std::string>(1);
  row.label = r.get<std::string>(2);
  row.worker_name = r.get<std::string>(3);
  row.radur_type = r.get<std::optional<std::string>>(4);
  row.task = r.get<std::string>(5);
  row.response = r.get<std::string>(6);
  row.status = r.get<std::string>(7);
  row.error = r.get<std::optional<std::string>>(8);
  row.provider = r.get<std::string>(9);
  row.model = r.get<std::string>(10);
  row.iterations = r.get<std::int64_t>(11);
  row.tool_calls = r.get<std::int64_t>(12);
  row.input_tokens = r.get<std::int64_t>(13);
  row.output_tokens = r.get<std::int64_t>(14);
  row.cost_usd = r.get<double>(15);
  row.latency_ms = r.get<std::int64_t>(16);
  row.started_at = r.get<std::string>(17);
  row.finished_at = r.get<std::string>(18);
  row.truncated = r.get<bool>(19);
  // The reads above are not checked one by one; this single check keeps a row with an unreadable
  // column from being returned half filled.
  if (r.error()) return std::unexpected(*r.error());
  return row;
}

}  // namespace

std::string truncate_for_record(std::string_view text) {
  const auto kept = core::prefix_chars(text, kEphemeralRecordMaxChars);
  // The kept part is a prefix, so equal byte sizes mean that nothing was cut. A text of 5000
  // characters comes out as its first 4096 plus the marker, hence a little longer than the limit.
  // record() stores texts as given, so the cut has to be applied before it.
  if (kept.size() == text.size()) return std::string(text);
  std::string out(kept);
  out += kEphemeralRecordCutMarker;
  return out;
}

std::expected<void, CorvexaError> EphemeralRunStore::record(const EphemeralRunRow& row) const {
  // Checked before a connection is borrowed, so a bad status costs no database work.
  if (!is_known_status(row.status)) {
    return std::unexpected(CorvexaError::memory_msg("invalid ephemeral run status '" + row.status +
                                                    "', expected one of completed, failed"));
  }
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto tx = Transaction::begin(**c, TransactionBehavior::Deferred);
  if (!tx) return std::unexpected(memory_error(std::move(tx.error())));
  auto inserted = (*tx)->execute(
      "INSERT INTO ephemeral_runs (" + std::string(kRunColumns) +
          ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20)",
      row.id, row.parent_radur_id, row.label, row.worker_name, row.radur_type, row.task, row.response, row.status,
      row.error, row.provider, row.model, row.iterations, row.tool_calls, row.input_tokens, row.output_tokens,
      row.cost_usd, row.latency_ms, row.started_at, row.finished_at, std::int64_t{row.truncated ? 1 : 0});
  if (!inserted) {
    return std::unexpected(CorvexaError::memory_msg("ephemeral run insert failed: " + inserted.error().display()));
  }
  // The new row already counts here: a parent with 200 rows has 201 now, and the oldest goes. If
  // the new row has the earliest `finished_at` of them, it is itself the one deleted. Times are
  // compared as stored, and rowid settles ties.
  auto trimmed = (*tx)->execute(
      "DELETE FROM ephemeral_runs WHERE parent_radur_id = ?1 AND rowid NOT IN (SELECT rowid FROM ephemeral_runs "
      "WHERE parent_radur_id = ?1 ORDER BY finished_at DESC, rowid DESC LIMIT ?2)",
      row.parent_radur_id, kEphemeralRunsKeptPerParent);
  if (!trimmed) {
    return std::unexpected(CorvexaError::memory_msg("ephemeral run trim failed: " + trimmed.error().display()));
  }
  if (auto committed = tx->commit(); !committed) return std::unexpected(memory_error(std::move(committed.error())));
  return {};
}

std::expected<std::vector<EphemeralRunRow>, CorvexaError> EphemeralRunStore::list_for_parent(
    std::string_view parent_radur_id, std::int64_t limit) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  // Uses the same order as the prune in record(), so what is listed first is what is kept longest.
  // SQLite reads a negative LIMIT as no limit.
  auto stmt = (*c)->prepare("SELECT " + std::string(kRunColumns) +
                            " FROM ephemeral_runs WHERE parent_radur_id = ?1 ORDER BY finished_at DESC, rowid DESC "
                            "LIMIT ?2");
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  if (auto bound = stmt->bind_all(std::string(parent_radur_id), limit); !bound) {
    return std::unexpected(memory_error(std::move(bound.error())));
  }
  std::vector<EphemeralRunRow> rows;
  while (true) {
    auto step = stmt->step();
    if (!step) return std::unexpected(memory_error(std::move(step.error())));
    if (!*step) break;
    auto row = map_run_row(*stmt);
    if (!row) return std::unexpected(memory_error(std::move(row.error())));
    rows.push_back(std::move(*row));
  }
  return rows;
}

std::expected<EphemeralRunRollup, CorvexaError> EphemeralRunStore::rollup_for_parent(
    std::string_view parent_radur_id) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  // An aggregate without GROUP BY gives exactly one row even when nothing matches, which is why
  // the step result is not tested for a row. SUM over no rows is NULL, and IFNULL turns that into
  // zero. Pruned runs are gone from these totals.
  auto stmt = (*c)->prepare(
      "SELECT COUNT(*), IFNULL(SUM(cost_usd), 0.0), IFNULL(SUM(input_tokens), 0), IFNULL(SUM(output_tokens), 0), "
      "IFNULL(SUM(CASE WHEN status = 'failed' THEN 1 ELSE 0 END), 0) FROM ephemeral_runs WHERE parent_radur_id = ?1");
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  if (auto bound = stmt->bind_all(std::string(parent_radur_id)); !bound) {
    return std::unexpected(memory_error(std::move(bound.error())));
  }
  auto step = stmt->step();
  if (!step) return std::unexpected(memory_error(std::move(step.error())));
  RowReader r(*stmt);
  EphemeralRunRollup rollup;
  rollup.runs = r.get<std::int64_t>(0);
  rollup.cost_usd = r.get<double>(1);
  rollup.input_tokens = r.get<std::int64_t>(2);
  rollup.output_tokens = r.get<std::int64_t>(3);
  rollup.failed = r.get<std::int64_t>(4);
  if (r.error()) return std::unexpected(memory_error(*r.error()));
  return rollup;
}

void record_ephemeral_run(const EphemeralRunStore& store, const EphemeralRunRow& row) {
  if (auto recorded = store.record(row); !recorded) {
    core::log::event(core::log::Level::Warn, "Failed to persist an ephemeral worker run record",
                     {{"parent_id", row.parent_radur_id}, {"mission", row.worker_name},
                      {"error", recorded.error().display()}});
  }
}

}  // namespace corvexa::memory
