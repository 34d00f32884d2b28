#pragma once

// The docker_exec tool: one command line run inside a Docker sandbox
// container instead of on the daemon host. It picks the container (a warm
// one of the process pool for the same owner, workspace and settings, else a
// new one), recovers once from a pooled container that vanished, and sees to
// it that every container it took goes back to the pool or is destroyed.
// Any thread may call it; calls share only the pool.

#include <string>

#include "core/json.h"
#include "runtime/sandbox/docker_exec.h"
#include "runtime/tools/tool_dispatch_context.h"
#include "runtime/tools/tool_error.h"
#include "types/tool/tool.h"

namespace corvexa::runtime::tools::shell {

// The agent id a call without one runs under.
inline constexpr std::string_view kDefaultSandboxRadur = "default";

// {"exit_code", "stdout", "stderr"} as compact JSON, or the refusal: no
// `[docker]` settings, the sandbox disabled, no "command", no workspace, a
// refused command line, Docker not running, a container that cannot be made,
// a failed run.
ToolOutcome tool_docker_exec(const Json& input, const ToolDispatchContext& context);

// The dispatch arm of "docker_exec".
types::ToolResult docker_exec_dispatch(const std::string& tool_use_id, const Json& input,
                                       const ToolDispatchContext& context);

// True when a run's answer shows its container no longer exists: a non-zero
// exit, no output, and Docker's own "No such container" or "is not running"
// on standard error.
bool docker_exec_reports_container_gone(const sandbox::ExecResult& result);

}  // namespace corvexa::runtime::tools::shell
