#pragma once

// The shell_exec arm of the dispatch: the refusals a command passes before
// anything runs (the operator's deny list and the exec policy's allow rules,
// shell metacharacters and taint unless the mode is full, the dangerous
// command checker always, the agent's read-only workspaces), then the run,
// in the terminal of an attached editor when the session has one that can
// run commands, else locally through the shell tool. Every answer is one
// ToolResult; refusals set is_error with status Skipped (policy, dangerous)
// or Denied (taint, read-only). Any thread may call it.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/json.h"
#include "runtime/tools/tool_dispatch_context.h"
#include "runtime/tools/tool_error.h"
#include "runtime/turn/loop_services.h"

namespace corvexa::runtime::tools::shell {

// Output bytes an editor terminal run may return.
inline constexpr std::uint64_t kAcpTerminalOutputLimit = 65'536;

types::ToolResult shell_exec_dispatch(const std::string& tool_use_id, const Json& input,
                                      const ToolDispatchContext& context);

// "Shell metacharacter injection blocked: {construct}" for a metacharacter;
// the ExternalNetwork violation of the shell sink when the command holds one
// of "curl ", "wget ", "| sh", "| bash", "base64 -d", "eval "; else none.
std::optional<std::string> check_taint_shell_exec(std::string_view command);

// A command run on an editor's terminal, on a thread of its own.
class AcpRunTask;

// Starts "sh -c <command>" on the client's terminal.
std::shared_ptr<AcpRunTask> start_acp_run(std::shared_ptr<handle::AcpTerminalClient> client, std::string command,
                                          std::optional<std::filesystem::path> cwd);

// What the task ended with: the run's result, or the text of the client's
// error or of the task's own failure.
using AcpRunOutcome = std::expected<handle::AcpTerminalRunResult, std::string>;

// Waits for the task, checking every 100 ms (the first check at once) the
// interrupt and the stop token, then the deadline: Upstream "[interrupted]"
// or "Command timed out after {}s". A deadline beyond the clock's range is
// one hour. The task is not stopped when the wait gives up; it runs on and
// its outcome is dropped.
std::expected<AcpRunOutcome, ToolError> acp_run_bounded(const std::shared_ptr<AcpRunTask>& task,
                                                        std::uint64_t timeout_secs,
                                                        const std::optional<turn::SessionInterrupt>& interrupt,
                                                        const std::stop_token& stop = {});

}  // namespace corvexa::runtime::tools::shell
