#pragma once

// The role of the kernel that lets a background process report its end into
// the session that started it: the process is registered as an
// asynchronous task of the handle's agent and session, and its end is
// reported later, once, through a handle of the same kernel that outlives
// the turn. A tool reaches it from the handle it was given
// (process_tasks_of); a handle without it starts processes untracked.
// Threading: any thread; registration only takes the task registry's lock.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/handle/radur_control.h"
#include "types/error.h"

namespace corvexa::runtime::handle {

class KernelHandle;

// How a task ends when its work was stopped before it could finish (a
// killed process). The shared status record names only completed and
// failed; its kind has a fixed one-byte underlying type, so this third value
// is a valid value of it, and the kernel's completion text reads it as
// "cancelled". Readers that know only the two named kinds see neither.
inline constexpr AsyncTaskStatus::Kind kAsyncTaskCancelled = static_cast<AsyncTaskStatus::Kind>(2);

inline AsyncTaskStatus cancelled_task_status() { return AsyncTaskStatus{kAsyncTaskCancelled, Json(), {}}; }
inline bool is_cancelled(const AsyncTaskStatus& status) { return status.kind == kAsyncTaskCancelled; }

class ProcessTasks {
 public:
  virtual ~ProcessTasks() = default;
  // Registers the wait for the background process `process_id` (operating
  // system id `pid`) as a task of the handle's agent in the handle's
  // session, whose completion goes to `chat_id`; answers the task id. Fails
  // on a handle bound to no agent or no session, and when the kernel holds
  // too many pending tasks.
  virtual std::expected<std::string, types::CorvexaError> register_process_task(std::uint32_t pid,
                                                                              std::string_view process_id,
                                                                              std::optional<std::string> chat_id) = 0;
  // A handle of the same kernel that may be kept past the turn (it holds
  // the kernel weakly): a process's end is reported through its
  // complete_async_task.
  virtual std::shared_ptr<KernelHandle> lasting_handle() = 0;
};

// The process task role of a kernel handle, or null when it has none.
template <class Handle>
ProcessTasks* process_tasks_of(Handle* handle) {
  return dynamic_cast<ProcessTasks*>(handle);
}

}  // namespace corvexa::runtime::handle
