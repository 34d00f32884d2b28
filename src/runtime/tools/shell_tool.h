#pragma once

// The shell_exec tool: one command line through /bin/sh in the agent's
// workspace, as a plain child process on the daemon host (not a sandbox),
// after the agent's exec policy has let it pass. Any thread may call it.

#include <cstdint>

#include "runtime/tools/builtin_tool_context.h"

namespace corvexa::runtime {

inline constexpr std::uint64_t kShellDefaultTimeoutSecs = 30;

// Runs the "command" argument with a scrubbed environment (the usual child
// variables plus the policy's allowed_env_vars), for at most the requested
// "timeout_seconds" (default 30), never longer than the policy's
// timeout_secs or the call's deadline; a policy no_output_timeout_secs above
// zero stops a command silent that long, and the stop token stops it at
// once. Output (stdout and stderr merged) is kept up to the policy's
// max_output_bytes. Exit status 0 answers the output; any other end answers
// an error text that carries the output too.
BuiltinToolOutcome shell_exec_tool(const Json& input, const BuiltinToolContext& context);

}  // namespace corvexa::runtime
