#pragma once

// The goal_runs table: one row per goal whose run is live, or whose run a
// daemon shutdown cut off (the recovery at the next boot reads those). A
// paused run keeps no row (its pause checkpoint lives in the key-value
// store instead), so the table refuses the phase "paused".
//
// Threading: a cheap handle over the shared pool; any thread. Each call
// borrows one pooled connection and blocks for its SQL.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "memory/db/connection_pool.h"
#include "types/error.h"

namespace corvexa::memory {

struct GoalRunRow {
  std::string goal_id;
  std::string radur_id;
  std::string phase;
  std::int64_t iteration = 0;
  std::int64_t max_iterations = 0;
  std::int64_t last_progress = 0;
  std::optional<std::string> last_error;
  std::string started_at;  // RFC 3339
  std::string updated_at;  // RFC 3339
};

class GoalRunStore {
 public:
  explicit GoalRunStore(std::shared_ptr<ConnectionPool> pool) : pool_(std::move(pool)) {}

  // Inserts the row, or replaces every column of the goal's row; the stored
  // started_at is kept unless `replace_started_at`. Refuses (InvalidInput) a
  // phase outside the table's set ("paused" among them) and times that are
  // not RFC 3339.
  std::expected<void, types::CorvexaError> upsert_run(const GoalRunRow& row, bool replace_started_at) const;
  std::expected<std::optional<GoalRunRow>, types::CorvexaError> get_run(const std::string& goal_id) const;
  // Removing an absent row succeeds.
  std::expected<void, types::CorvexaError> delete_run(const std::string& goal_id) const;
  // Every row, newest started_at first, ties by goal id.
  std::expected<std::vector<GoalRunRow>, types::CorvexaError> load_all() const;
  std::expected<void, types::CorvexaError> wal_checkpoint() const;

 private:
  std::shared_ptr<ConnectionPool> pool_;
};

}  // namespace corvexa::memory
