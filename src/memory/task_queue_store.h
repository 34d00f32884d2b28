#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "memory/db/connection_pool.h"
#include "types/error.h"

namespace corvexa::memory {

// The limits a post is checked against, from the live `[queue]` section;
// 0 means no limit.
struct TaskDepthLimits {
  std::uint32_t per_radur = 0;  // pending tasks per assignee text
  std::uint32_t global = 0;     // pending tasks in all
};

// What a new task says.
struct NewTask {
  std::string title;
  std::string description;
  std::optional<std::string> assigned_to;  // agent id or name; none: any agent may claim it
  std::optional<std::string> created_by;
  std::int64_t priority = 0;               // larger is claimed first
  std::optional<std::uint32_t> timeout_secs;  // stored and returned, acted on by no operation here
};

// One page of `task_list_page`: the items, newest first, and the number of
// rows matching the filters whatever the page.
struct TaskPage {
  std::vector<Json> items;
  std::int64_t total = 0;
};

// The filters and page of `task_list_page`; every filter matches exactly.
struct TaskListQuery {
  std::optional<std::string> status;
  std::optional<std::string> assigned_to;
  std::optional<std::uint32_t> limit;
  std::optional<std::uint32_t> offset;
};

// The shared task queue kept in the `task_queue` table: agents and the API
// post work items, agents claim the next one meant for them, complete it by
// the claimer only, and items are cancelled, reset, retried, deleted, listed,
// counted, expired when unclaimed and pruned after retention.
//
// Every transition is one conditional statement whose WHERE clause carries
// its guard, so an operation on a task in the wrong state changes nothing.
// Tasks come back as JSON objects with keys in a fixed order (see each call).
//
// Threading: safe from any number of threads at once; it has no lock of its
// own. Each call borrows its own pooled connection and blocks for its SQL.
// Posts serialise on the database write lock (taken before their depth
// counts); claims are optimistic compare-and-set updates.
class TaskQueueStore {
 public:
  explicit TaskQueueStore(std::shared_ptr<ConnectionPool> pool) : pool_(std::move(pool)) {}

  // Inserts a pending task and returns its id (a random v4 UUID). Fails with
  // QuotaExceeded when `limits` are reached; pending tasks only count, and
  // the per-agent count matches the assignee text exactly.
  std::expected<std::string, types::CorvexaError> task_post(const NewTask& task, TaskDepthLimits limits) const;

  // Claims the best pending task open to the agent (unassigned, or assigned to
  // its id or its name): highest priority first, then the earliest posted.
  // Writes the agent's id into `assigned_to`. Returns {"id", "title",
  // "description", "status", "assigned_to", "created_by", "created_at",
  // "claimed_at", "priority"}, or nothing when none could be claimed (also
  // after losing every race within twice the pool size of attempts).
  std::expected<std::optional<Json>, types::CorvexaError> task_claim(std::string_view radur_id,
                                                                std::optional<std::string_view> radur_name) const;

  // Completes an in-progress task held by `radur_id`. Otherwise fails with
  // ResourceNotFound ("task") or a Conflict naming why.
  std::expected<void, types::CorvexaError> task_complete(std::string_view task_id, std::string_view result,
                                                    std::string_view radur_id) const;

  // "cancelled" (from pending, in progress or failed) or "pending" (reset of
  // a failed task, open to any agent again). True when a row changed; any
  // other status text is InvalidInput and runs no SQL.
  std::expected<bool, types::CorvexaError> task_update_status(std::string_view task_id, std::string_view status) const;

  // A completed or failed task back to pending, its assignee kept; true when
  // a row changed.
  std::expected<bool, types::CorvexaError> task_retry(std::string_view task_id) const;

  // True when a row was deleted, whatever its state.
  std::expected<bool, types::CorvexaError> task_delete(std::string_view task_id) const;

  // {"id", "title", "description", "status", "assigned_to", "created_by",
  // "created_at", "completed_at", "result", "claimed_at", "retry_count",
  // "priority", "timeout_secs"}, or nothing for an unknown id.
  std::expected<std::optional<Json>, types::CorvexaError> task_get(std::string_view task_id) const;

  // List items (the keys of `get` without "retry_count"), newest first.
  std::expected<TaskPage, types::CorvexaError> task_list_page(const TaskListQuery& query) const;

  // One (status, count) pair per status present, in the database's order.
  std::expected<std::vector<std::pair<std::string, std::int64_t>>, types::CorvexaError> task_status_counts() const;

  // Cancels pending tasks posted more than `ttl_secs` ago, with the reason in
  // `result`; returns how many. Claimed tasks never expire.
  std::expected<std::uint64_t, types::CorvexaError> task_expire_stale(std::uint64_t ttl_secs) const;

  // Deletes completed, failed and cancelled tasks finished more than
  // `retention_days` ago (rows without a finish time stay); returns how many.
  std::expected<std::uint64_t, types::CorvexaError> task_prune_finished(std::uint64_t retention_days) const;

 private:
  std::shared_ptr<ConnectionPool> pool_;
};

}  // namespace corvexa::memory
