// The workflow run rows in `workflow_runs`.

#include "memory/workflow_store.h"

#include "core/sqlite/transaction.h"
#include "memory/db/store_support.h"

namespace corvexa::memory {

namespace {

// Parameters are positional: ?1 to ?18 follow the INSERT column list, and both callers must pass
// the fields in that order. In DO UPDATE, excluded stands for the row that would have been
// inserted, and its values are taken without COALESCE. An absent optional therefore overwrites
// what was stored: saving a paused run again with no resume_token clears the old token. created_at
// is not in the list, so the value in WorkflowRunRow::created_at is never written.
constexpr std::string_view kUpsertSql =
    "INSERT INTO workflow_runs (id, workflow_id, workflow_name, state, input, output, error, resume_token, "
    "pause_reason, paused_at, paused_step_index, paused_variables, paused_current_input, step_results, total_steps, "
    "started_at, completed_at, owner_radur_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
    "?15, ?16, ?17, ?18) ON CONFLICT(id) DO UPDATE SET state = excluded.state, input = excluded.input, output = "
    "excluded.output, error = excluded.error, resume_token = excluded.resume_token, pause_reason = "
    "excluded.pause_reason, paused_at = excluded.paused_at, paused_step_index = excluded.paused_step_index, "
    "paused_variables = excluded.paused_variables, paused_current_input = excluded.paused_current_input, "
    "step_results = excluded.step_results, total_steps = excluded.total_steps, completed_at = excluded.completed_at";
// The column order here is the contract for the indexes in list_runs. It differs from the upsert's
// order near the end: created_at sits at index 17, between completed_at (16) and owner_radur_id
// (18). Newest first relies on the started_at texts sharing one format, since they are bound as
// strings rather than as times.
constexpr std::string_view kListSql =
    "SELECT id, workflow_id, workflow_name, state, input, output, error, resume_token, pause_reason, paused_at, "
    "paused_step_index, paused_variables, paused_current_input, step_results, total_steps, started_at, "
    "completed_at, created_at, owner_radur_id FROM workflow_runs ORDER BY started_at DESC";
constexpr std::string_view kCountSql = "SELECT COUNT(*) FROM workflow_runs";
constexpr std::string_view kDeleteSql = "DELETE FROM workflow_runs WHERE id = ?1";

}  // namespace

std::expected<void, types::CorvexaError> WorkflowStore::upsert_run(const WorkflowRunRow& r) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto done = (*c)->execute(kUpsertSql, r.id, r.workflow_id, r.workflow_name, r.state, r.input, r.output, r.error,
                            r.resume_token, r.pause_reason, r.paused_at, r.paused_step_index, r.paused_variables,
                            r.paused_current_input, r.step_results, r.total_steps, r.started_at, r.completed_at,
                            r.owner_radur_id);
  if (!done) return std::unexpected(memory_error(std::move(done.error())));
  return {};
}

std::expected<std::size_t, types::CorvexaError> WorkflowStore::bulk_upsert_runs(
    const std::vector<WorkflowRunRow>& rows) const {
  // Every row runs on this one connection. Calling upsert_run in the loop instead would borrow a
  // connection per row and write outside the transaction.
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  // Immediate takes SQLite's write lock at the start, so contention with another writer shows up
  // here, before any row has been sent. tx is declared after c and so is destroyed first, while
  // the connection is still borrowed.
  auto tx = core::sqlite::Transaction::begin(**c, core::sqlite::TransactionBehavior::Immediate);
  if (!tx) return std::unexpected(memory_error(std::move(tx.error())));
  for (const WorkflowRunRow& r : rows) {
    auto done = (*tx)->execute(kUpsertSql, r.id, r.workflow_id, r.workflow_name, r.state, r.input, r.output, r.error,
                               r.resume_token, r.pause_reason, r.paused_at, r.paused_step_index, r.paused_variables,
                               r.paused_current_input, r.step_results, r.total_steps, r.started_at, r.completed_at,
                               r.owner_radur_id);
    // Leaving here skips the commit, so the rows already executed in this batch are not kept.
    if (!done) return std::unexpected(memory_error(std::move(done.error())));
  }
  if (auto committed = tx->commit(); !committed) return std::unexpected(memory_error(std::move(committed.error())));
  // This counts input rows, not distinct runs: two rows with the same id give 2, the second having
  // updated the first. An empty batch commits nothing and gives 0.
  return rows.size();
}

std::expected<std::vector<WorkflowRunRow>, types::CorvexaError> WorkflowStore::list_runs() const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto stmt = (*c)->prepare(kListSql);
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  std::vector<WorkflowRunRow> rows;
  while (true) {
    // A step has three outcomes: an error, true with a row ready to read, or false once the rows
    // are used up.
    auto more = stmt->step();
    if (!more) return std::unexpected(memory_error(std::move(more.error())));
    if (!*more) break;
    RowReader read(*stmt);
    WorkflowRunRow row;
    row.id = read.get<std::string>(0);
    row.workflow_id = read.get<std::string>(1);
    row.workflow_name = read.get<std::string>(2);
    row.state = read.get<std::string>(3);
    row.input = read.get<std::string>(4);
    row.output = read.get<std::optional<std::string>>(5);
    row.error = read.get<std::optional<std::string>>(6);
    row.resume_token = read.get<std::optional<std::string>>(7);
    row.pause_reason = read.get<std::optional<std::string>>(8);
    row.paused_at = read.get<std::optional<std::string>>(9);
    row.paused_step_index = read.get<std::optional<std::int64_t>>(10);
    row.paused_variables = read.get<std::optional<std::string>>(11);
    row.paused_current_input = read.get<std::optional<std::string>>(12);
    row.step_results = read.get<std::string>(13);
    row.total_steps = read.get<std::int64_t>(14);
    row.started_at = read.get<std::string>(15);
    row.completed_at = read.get<std::optional<std::string>>(16);
    row.created_at = read.get<std::string>(17);
    row.owner_radur_id = read.get<std::optional<std::string>>(18);
    // Conversion errors gather in the reader and are checked once after the last column, so a
    // half-read row never reaches the result.
    if (read.error()) return std::unexpected(memory_error(*read.error()));
    rows.push_back(std::move(row));
  }
  return rows;
}

std::expected<std::int64_t, types::CorvexaError> WorkflowStore::count_runs() const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  // COUNT(*) yields exactly one row even for an empty table, so an empty table gives 0 and needs
  // no separate case.
  auto n = (*c)->query_row<std::int64_t>(kCountSql);
  if (!n) return std::unexpected(memory_error(std::move(n.error())));
  return *n;
}

std::expected<void, types::CorvexaError> WorkflowStore::delete_run(const std::string& id) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  // The number of rows removed is not looked at, so deleting an id that does not exist also
  // succeeds.
  auto done = (*c)->execute(kDeleteSql, id);
  if (!done) return std::unexpected(memory_error(std::move(done.error())));
  return {};
}

std::expected<void, types::CorvexaError> WorkflowStore::wal_checkpoint() const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  // PASSIVE copies what it can without waiting for readers or writers. Success therefore does not
  // mean the log was emptied; frames still in use stay for a later checkpoint.
  auto done = (*c)->execute_batch("PRAGMA wal_checkpoint(PASSIVE)");
  if (!done) return std::unexpected(memory_error(std::move(done.error())));
  return {};
}

}  // namespace corvexa::memory
