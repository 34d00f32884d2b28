#pragma once

// The workflow tools: "workflow_list", "workflow_describe",
// "workflow_create", "workflow_run" (waits for the run), "workflow_start"
// (answers at once), "workflow_status" and "workflow_cancel". They reach
// the kernel only through its WorkflowRunner role and answer compact JSON
// text. Stateless; any thread may call them.

#include <optional>
#include <string>

#include "core/json.h"
#include "runtime/tools/tool_error.h"

namespace corvexa::runtime::handle {
class WorkflowRunner;
}

namespace corvexa::runtime::tools::agents {

// How deep an input may nest before it is refused.
inline constexpr std::size_t kMaxWorkflowInputDepth = 128;

// Who calls: the agent, its session and the owner of its turn.
struct WorkflowCaller {
  std::optional<std::string> radur;
  std::optional<std::string> session;
  std::optional<std::string> owner;
};

// The kernel's input text of an optional "input" object, with every
// {"_artifact": "sha256:<64 hex>"} replaced by its handle text; the message
// of a refused input.
std::expected<std::string, std::string> prepare_workflow_input(const Json* input);

ToolOutcome tool_workflow_list(handle::WorkflowRunner* kernel);
ToolOutcome tool_workflow_describe(const Json& input, handle::WorkflowRunner* kernel);
ToolOutcome tool_workflow_create(const Json& input, handle::WorkflowRunner* kernel, const WorkflowCaller& caller);
ToolOutcome tool_workflow_run(const Json& input, handle::WorkflowRunner* kernel, const WorkflowCaller& caller);
ToolOutcome tool_workflow_start(const Json& input, handle::WorkflowRunner* kernel, const WorkflowCaller& caller);
ToolOutcome tool_workflow_status(const Json& input, handle::WorkflowRunner* kernel);
ToolOutcome tool_workflow_cancel(const Json& input, handle::WorkflowRunner* kernel);

}  // namespace corvexa::runtime::tools::agents
