#pragma once

// The asynchronous tasks of agents that wait for a completion: a tracked
// delegation is registered here before its background turn starts and
// removed when its end is reported, then handed to the delivery, which
// brings it to the owner (at most once: the removal comes first). Two
// identical requests (same owner agent and session, same kind) share one
// pending task. Finished tasks keep their status for a while (the last
// kFinishedTasksKept), so an owner can still learn how a task ended after
// its completion was reported. Nothing is persisted: a restart empties the
// registry.
//
// Threading: one mutex, held only for a scan, an insertion or a removal,
// never while the delivery runs. Set the delivery before the first
// registration.

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/time.h"
#include "core/uuid.h"
#include "runtime/handle/radur_control.h"
#include "types/identity/ids.h"

namespace corvexa::kernel {

inline constexpr std::size_t kFinishedTasksKept = 256;
inline constexpr std::size_t kPendingTasksMax = 4096;

// What a task does: a delegation to `target` fingerprinted by `key`, or,
// when `workflow_run` is set, the wait for that workflow run (`key` and
// `target` unused).
struct AsyncTaskKind {
  std::string key;
  types::RadurId target;
  std::optional<core::Uuid> workflow_run;
  friend bool operator==(const AsyncTaskKind&, const AsyncTaskKind&) = default;
};

struct AsyncTaskOwner {
  types::RadurId radur;
  types::SessionId session;
  std::optional<std::string> chat_id;
};

// One reported end, as the delivery receives it.
struct AsyncTaskCompletion {
  std::string task_id;
  AsyncTaskOwner owner;
  AsyncTaskKind kind;
  core::Timestamp started;    // when the task was registered
  core::Timestamp completed;  // when its end was reported
  runtime::handle::AsyncTaskStatus status;
};

// Brings a completion to its owner; true when it reached a running turn or
// started one.
using AsyncTaskDelivery = std::function<bool(const AsyncTaskCompletion&)>;

class AsyncTaskRegistry {
 public:
  void set_delivery(AsyncTaskDelivery delivery) { delivery_ = std::move(delivery); }

  struct Registered {
    std::string task_id;
    bool is_new = false;
  };
  // Registers a task, or answers the pending one of the same owner session
  // and kind. Fails (none) when kPendingTasksMax tasks are pending.
  std::optional<Registered> register_task(AsyncTaskOwner owner, AsyncTaskKind kind);

  // Removes the pending task, keeps its status and hands it to the delivery;
  // answers what the delivery answered (true without one). False when no
  // task with that id is pending (unknown, or already completed).
  bool complete(const std::string& task_id, runtime::handle::AsyncTaskStatus status);

  // Removes every pending task that waits on one of `runs`, keeps
  // `status` as how each ended and answers their completions in map order,
  // for the caller to deliver (the delivery is not run). Empty when none.
  std::vector<AsyncTaskCompletion> take_workflow_run_tasks(const std::unordered_set<core::Uuid>& runs,
                                                           const runtime::handle::AsyncTaskStatus& status);

  bool is_pending(const std::string& task_id) const;
  // How a finished task ended, while it is still kept.
  std::optional<runtime::handle::AsyncTaskStatus> finished_status(const std::string& task_id) const;
  std::size_t pending_count() const;

 private:
  struct Pending {
    AsyncTaskOwner owner;
    AsyncTaskKind kind;
    core::Timestamp created;
  };
  AsyncTaskDelivery delivery_;  // set before use, then constant
  mutable std::mutex mutex_;
  std::map<std::string, Pending> pending_;                                       // guarded by mutex_
  std::deque<std::pair<std::string, runtime::handle::AsyncTaskStatus>> finished_;       // guarded by mutex_
};

// The fingerprint of a delegation: 16 lower-case hex digits over the caller
// agent, caller session, optional conversation key and message.
std::string delegation_key(const types::RadurId& caller, const types::SessionId& session,
                           const std::optional<std::string>& conversation_key, std::string_view message);

}  // namespace corvexa::kernel
