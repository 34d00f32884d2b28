#pragma once

// The role of the kernel that keeps the shared task board: agents post work
// for one another (optionally addressed to one agent by id or name), claim
// the best pending task they may take, and report its result. Tasks come
// back as the JSON objects of the kernel's task store, keys in a fixed
// order. The defaults answer as a kernel without a task board would
// (Unavailable), so a test double implements only what it needs.
// Threading: every operation may be called from any thread at once; each
// blocks for its database work.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "types/error.h"

namespace corvexa::runtime::handle {

// The optional parts of a new task.
struct TaskPostOptions {
  std::optional<std::uint32_t> timeout_secs;  // stored with the task
  std::int64_t priority = 0;                  // higher is claimed first
};

class TaskQueue {
 public:
  virtual ~TaskQueue() = default;

  // Blocking (database work); any thread but an I/O loop's.
  // Posts a pending task and answers its id. An `assigned_to` that names no
  // registered agent (a UUID that is not registered, or an unknown name) is
  // RadurNotFound; a full queue is QuotaExceeded.
  virtual std::expected<std::string, types::CorvexaError> task_post(std::string title, std::string description,
                                                                    std::optional<std::string> assigned_to,
                                                                    std::optional<std::string> created_by,
                                                                    const TaskPostOptions& options) {
    (void)title, (void)description, (void)assigned_to, (void)created_by, (void)options;
    return std::unexpected(unavailable());
  }
  // Blocking (database work); any thread but an I/O loop's.
  // Claims the best pending task open to `radur` (an id or a name); none
  // when there is nothing to claim. An unknown name is RadurNotFound.
  virtual std::expected<std::optional<Json>, types::CorvexaError> task_claim(std::string_view radur) {
    (void)radur;
    return std::unexpected(unavailable());
  }
  // Blocking (database work); any thread but an I/O loop's.
  // Completes the in-progress task `task_id` held by `radur` (an id or a
  // name). ResourceNotFound for an unknown task, Conflict for one that is
  // not in progress or is held by another agent.
  virtual std::expected<void, types::CorvexaError> task_complete(std::string_view radur, std::string_view task_id,
                                                                 std::string_view result) {
    (void)radur, (void)task_id, (void)result;
    return std::unexpected(unavailable());
  }
  // Blocking (database work); any thread but an I/O loop's.
  // Every task, or those in `status`, newest first.
  virtual std::expected<std::vector<Json>, types::CorvexaError> task_list(std::optional<std::string> status) {
    (void)status;
    return std::unexpected(unavailable());
  }
  // Blocking (database work); any thread but an I/O loop's.
  // The task `task_id`, or none.
  virtual std::expected<std::optional<Json>, types::CorvexaError> task_get(std::string_view task_id) {
    (void)task_id;
    return std::unexpected(unavailable());
  }
  // Blocking (database work); any thread but an I/O loop's.
  // One page of tasks, newest first, and how many match in all.
  virtual std::expected<std::pair<std::vector<Json>, std::int64_t>, types::CorvexaError> task_list_page(
      std::optional<std::string> status, std::optional<std::string> assigned_to, std::optional<std::uint32_t> limit,
      std::optional<std::uint32_t> offset) {
    (void)status, (void)assigned_to, (void)limit, (void)offset;
    return std::unexpected(unavailable());
  }
  // Blocking (database work); any thread but an I/O loop's.
  // (status, count) for each status present.
  virtual std::expected<std::vector<std::pair<std::string, std::int64_t>>, types::CorvexaError>
  task_status_counts() {
    return std::unexpected(unavailable());
  }
  // Blocking (database work); any thread but an I/O loop's.
  // True when a task was deleted.
  virtual std::expected<bool, types::CorvexaError> task_delete(std::string_view task_id) {
    (void)task_id;
    return std::unexpected(unavailable());
  }
  // Blocking (database work); any thread but an I/O loop's.
  // True when a completed or failed task went back to pending.
  virtual std::expected<bool, types::CorvexaError> task_retry(std::string_view task_id) {
    (void)task_id;
    return std::unexpected(unavailable());
  }
  // Blocking (database work); any thread but an I/O loop's.
  // "pending" (a failed task opened to anyone again) or "cancelled"; true
  // when a task changed.
  virtual std::expected<bool, types::CorvexaError> task_update_status(std::string_view task_id,
                                                                      std::string_view status) {
    (void)task_id, (void)status;
    return std::unexpected(unavailable());
  }

 private:
  static types::CorvexaError unavailable() { return types::CorvexaError::unavailable("Task queue"); }
};

}  // namespace corvexa::runtime::handle
