#pragma once

// The tools of the shared task board: "task_post", "task_claim",
// "task_complete", "task_list" and "task_status". They reach the kernel only
// through its TaskQueue role and answer text; input problems are reported
// before the kernel is needed, except by "task_claim" and "task_list",
// which report a missing kernel first. Stateless; any thread may call them.

#include <optional>
#include <string>

#include "core/json.h"
#include "runtime/tools/tool_error.h"

namespace corvexa::runtime::handle {
class TaskQueue;
}

namespace corvexa::runtime::tools::agents {



// "title" and "description" (required, not blank) and "assigned_to" (a
// string, else ignored); the caller is the creator. "Task created with ID:
// {id}".
ToolOutcome tool_task_post(const Json& input, handle::TaskQueue* kernel, const std::optional<std::string>& caller);

// The best pending task for the caller as indented JSON, or "No tasks
// available.". The input is not read.
ToolOutcome tool_task_claim(handle::TaskQueue* kernel, const std::optional<std::string>& caller);

// "task_id" and "result" (required, not blank), completed as the caller.
// "Task {task_id} marked as completed."
ToolOutcome tool_task_complete(const Json& input, handle::TaskQueue* kernel, const std::optional<std::string>& caller);

// "status" (a string filter, else none): the tasks as an indented JSON
// array, or "No tasks found.".
ToolOutcome tool_task_list(const Json& input, handle::TaskQueue* kernel);

// "task_id" (required, not blank): {"status", "result", "title",
// "assigned_to", "created_at", "completed_at"} indented, or "Task
// '{task_id}' not found.".
ToolOutcome tool_task_status(const Json& input, handle::TaskQueue* kernel);

}  // namespace corvexa::runtime::tools::agents
