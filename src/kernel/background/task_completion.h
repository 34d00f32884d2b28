#pragma once

// Completion delivery of the asynchronous tasks: the end of a task an agent
// started and did not wait for reaches that agent once, as the text
// format_task_completion_text() gives. Into the turn still running in the
// owner's session when there is one (its injection channel), else by waking
// the agent with a turn of its own in that session whose input is the text.
//
// Threading: plain functions; the wake turn runs on a kernel turn thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/handle/async_tasks.h"

namespace corvexa::kernel {
class CorvexaKernel;
}

namespace corvexa::kernel::background {

// Bytes of a failure's text, and of a spilled result's preview, quoted at
// most (cut at a character boundary).
inline constexpr std::size_t kCompletionQuoteBytes = 300;

// The kind of a task that waits for a background process to end. The
// process's manager id is in it too, so a pid the system reuses for a later
// process never joins the earlier one's pending task.
AsyncTaskKind process_task_kind(std::uint32_t pid, std::string_view process_id);
// The pid of a process task's kind; none for any other kind.
std::optional<std::uint32_t> process_task_pid(const AsyncTaskKind& kind);

// "[System] [ASYNC_RESULT] task <id> (delegation to agent <target id>) ",
// "(workflow (run <run id>)) " for a task that waits on a workflow run or
// "(process (pid <pid>)) " for one that waits on a background process,
// followed by "completed. Output: <result JSON>", "completed (full result
// spilled). Preview: <first bytes of the result JSON>\nUse
// read_artifact("<handle>") to read the complete response." when the result
// carries a text "artifact_handle", "failed: <error>" or "cancelled".
std::string format_task_completion_text(const AsyncTaskCompletion& completion);

// Delivers `completion` to its owner: mid-turn when the owner's session has
// a running turn with room in its channel, else a wake turn (also when that
// channel is full). True when it was injected or a wake turn was started;
// false when the kernel is going away (dropped, with a warning). Chat
// channels do not exist yet, so nothing is forwarded to a home channel.
bool deliver_task_completion(CorvexaKernel& kernel, const AsyncTaskCompletion& completion);

}  // namespace corvexa::kernel::background
