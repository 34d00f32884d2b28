/*
 * Stores and reads goal runs in the table goal_runs, with one connection borrowed for the length
 * of each call. upsert_run checks the row first and then picks one of two statements; get_run and
 * load_all build their queries from the same column list and pass the result through read_rows and
 * map_row, so the list and the reading order must change together. An error of borrow is passed on
 * as it is, while an SQLite error is wrapped by memory_error. The methods share nothing but pool_
 * and need no order among themselves.
 */
#include "memory/goal_run_store.h"

#include <array>
#include <string_view>

#include "core/time.h"
#include "memory/db/store_support.h"

namespace corvexa::memory {

using types::CorvexaError;

namespace {

// The match is exact, so "Running" is refused. The array size is written out: adding a phase means
// raising the 5 as well.
constexpr std::array<std::string_view, 5> kStoredPhases{"running", "finished", "max_iterations_reached",
                                                        "rate_limited", "stopped"};

// map_row reads these by position, 0 to 8. A column put in the middle shifts the index of those
// after it.
constexpr std::string_view kColumns =
    "goal_id, radur_id, phase, iteration, max_iterations, last_progress, last_error, started_at, updated_at";

// started_at is missing from the SET part, so ?8 counts only when the row is new. The numbered
// parameters let VALUES and SET share one binding.
constexpr std::string_view kUpsertKeepStart =
    "INSERT INTO goal_runs (goal_id, radur_id, phase, iteration, max_iterations, last_progress, last_error, "
    "started_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT(goal_id) DO UPDATE SET "
    "radur_id = ?2, phase = ?3, iteration = ?4, max_iterations = ?5, last_progress = ?6, last_error = ?7, "
    "updated_at = ?9";
// Takes the same nine parameters in the same order as the statement above, so upsert_run can
// choose between them with a single argument list.
constexpr std::string_view kUpsertReplaceStart =
    "INSERT INTO goal_runs (goal_id, radur_id, phase, iteration, max_iterations, last_progress, last_error, "
    "started_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT(goal_id) DO UPDATE SET "
    "radur_id = ?2, phase = ?3, iteration = ?4, max_iterations = ?5, last_progress = ?6, last_error = ?7, "
    "started_at = ?8, updated_at = ?9";

// Needs a statement standing on a row selected with kColumns. The single reads are not checked;
// the reader is asked for an error once, after the last column, so a row with a failed read is not
// handed out.
std::expected<GoalRunRow, core::sqlite::Error> map_row(const core::sqlite::Statement& stmt) {
  RowReader r(stmt);
  GoalRunRow row;
  row.goal_id = r.get<std::string>(0);
  row.radur_id = r.get<std::string>(1);
  row.phase = r.get<std::string>(2);
  row.iteration = r.get<std::int64_t>(3);
  row.max_iterations = r.get<std::int64_t>(4);
  row.last_progress = r.get<std::int64_t>(5);
  row.last_error = r.get<std::optional<std::string>>(6);
  row.started_at = r.get<std::string>(7);
  row.updated_at = r.get<std::string>(8);
  if (r.error()) return std::unexpected(*r.error());
  return row;
}

// Expects a statement that is already bound. An error on a later row drops the rows collected
// before it, so the caller gets the full result or none.
std::expected<std::vector<GoalRunRow>, CorvexaError> read_rows(core::sqlite::Statement& stmt) {
  std::vector<GoalRunRow> rows;
  for (;;) {
    auto step = stmt.step();
    if (!step) return std::unexpected(memory_error(std::move(step.error())));
    // A successful step without a row is the end of the result; a query that matches nothing thus
    // gives an empty vector, not an error.
    if (!*step) return rows;
    auto row = map_row(stmt);
    if (!row) return std::unexpected(memory_error(std::move(row.error())));
    rows.push_back(std::move(*row));
  }
}

}  // namespace

// Both checks run before a connection is borrowed, so a refused row never waits on the pool. If no
// row exists for the goal, the given started_at is inserted whatever `replace_started_at` says.
std::expected<void, CorvexaError> GoalRunStore::upsert_run(const GoalRunRow& row, bool replace_started_at) const {
  bool known = false;
  for (const auto phase : kStoredPhases) known = known || row.phase == phase;
  if (!known) return std::unexpected(CorvexaError::invalid_input("goal run phase '" + row.phase + "' is not stored"));
  // Parsing is only a check: the texts are stored as given, with whatever offset they carry.
  if (!core::parse_rfc3339(row.started_at) || !core::parse_rfc3339(row.updated_at)) {
    return std::unexpected(CorvexaError::invalid_input("goal run times must be RFC 3339"));
  }
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto done = (*c)->execute(replace_started_at ? kUpsertReplaceStart : kUpsertKeepStart, row.goal_id, row.radur_id,
                            row.phase, row.iteration, row.max_iterations, row.last_progress, row.last_error,
                            row.started_at, row.updated_at);
  if (!done) return std::unexpected(memory_error(std::move(done.error())));
  return {};
}

std::expected<std::optional<GoalRunRow>, CorvexaError> GoalRunStore::get_run(const std::string& goal_id) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto stmt = (*c)->prepare("SELECT " + std::string(kColumns) + " FROM goal_runs WHERE goal_id = ?1");
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  if (auto bound = stmt->bind_all(goal_id); !bound) return std::unexpected(memory_error(std::move(bound.error())));
  auto rows = read_rows(*stmt);
  if (!rows) return std::unexpected(std::move(rows.error()));
  // ON CONFLICT(goal_id) requires the id to be unique, so at most one row comes back. Finding none
  // is a success with an empty optional, which callers must tell apart from an error.
  if (rows->empty()) return std::optional<GoalRunRow>();
  return std::optional<GoalRunRow>(std::move(rows->front()));
}

std::expected<void, CorvexaError> GoalRunStore::delete_run(const std::string& goal_id) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  // The number of deleted rows is not looked at, which is why an absent goal is no error.
  auto done = (*c)->execute("DELETE FROM goal_runs WHERE goal_id = ?1", goal_id);
  if (!done) return std::unexpected(memory_error(std::move(done.error())));
  return {};
}

std::expected<std::vector<GoalRunRow>, CorvexaError> GoalRunStore::load_all() const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  // datetime() turns the stored texts into UTC before comparing. On the same day 10:00:00+02:00 is
  // 08:00:00 UTC and so older than 09:00:00Z, though as text it sorts after it. Fractions of a
  // second are dropped, so times within one second are ordered by goal id.
  auto stmt = (*c)->prepare("SELECT " + std::string(kColumns) +
                            " FROM goal_runs ORDER BY datetime(started_at) DESC, goal_id ASC");
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  return read_rows(*stmt);
}

std::expected<void, CorvexaError> GoalRunStore::wal_checkpoint() const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto stmt = (*c)->prepare("PRAGMA wal_checkpoint(PASSIVE);");
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  while (true) {
    auto step = stmt->step();
    if (!step) return std::unexpected(memory_error(std::move(step.error())));
    if (!*step) return {};
  }
}

}  // namespace corvexa::memory
