#pragma once

// The rows of workflow runs in the `workflow_runs` table: written whole by
// an upsert keyed on the run id, listed newest first, counted and deleted.
//
// Threading: safe from any number of threads at once; each call borrows its
// own pooled connection and blocks for its SQL.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "memory/db/connection_pool.h"
#include "types/error.h"

namespace corvexa::memory {

// One row of `workflow_runs`, a value per column in table order.
struct WorkflowRunRow {
  std::string id;
  std::string workflow_id;
  std::string workflow_name;
  std::string state;
  std::string input;
  std::optional<std::string> output;
  std::optional<std::string> error;
  std::optional<std::string> resume_token;
  std::optional<std::string> pause_reason;
  std::optional<std::string> paused_at;
  std::optional<std::int64_t> paused_step_index;
  std::optional<std::string> paused_variables;
  std::optional<std::string> paused_current_input;
  std::string step_results = "[]";
  std::int64_t total_steps = 0;
  std::string started_at;
  std::optional<std::string> completed_at;
  std::string created_at;
  std::optional<std::string> owner_radur_id;
};

class WorkflowStore {
 public:
  explicit WorkflowStore(std::shared_ptr<ConnectionPool> pool) : pool_(std::move(pool)) {}

  // Inserts the row, or replaces every column of the existing one but its
  // id, workflow, name, start time, owner and creation time.
  std::expected<void, types::CorvexaError> upsert_run(const WorkflowRunRow& row) const;
  // Every row, newest `started_at` first; a column of the wrong type fails
  // the whole listing.
  std::expected<std::vector<WorkflowRunRow>, types::CorvexaError> list_runs() const;
  // Upserts every row in one transaction: all of them are written or none;
  // how many were.
  std::expected<std::size_t, types::CorvexaError> bulk_upsert_runs(const std::vector<WorkflowRunRow>& rows) const;
  std::expected<std::int64_t, types::CorvexaError> count_runs() const;
  std::expected<void, types::CorvexaError> delete_run(const std::string& id) const;
  // Moves the write-ahead log into the database file.
  std::expected<void, types::CorvexaError> wal_checkpoint() const;

 private:
  std::shared_ptr<ConnectionPool> pool_;
};

}  // namespace corvexa::memory
