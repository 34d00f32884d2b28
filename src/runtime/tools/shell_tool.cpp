#include "runtime/tools/shell_tool.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/env.h"
#include "runtime/tools/child_process.h"
#include "runtime/tools/exec_gate.h"

namespace corvexa::runtime {
namespace {

constexpr std::string_view kShell = "/bin/sh";

std::string with_output(std::string head, const RunOutcome& run) {
  if (!run.output.empty()) head += "\n\n" + run.output;
  if (run.truncated) head += "\n[output truncated]";
  return head;
}

}  // namespace

BuiltinToolOutcome shell_exec_tool(const Json& input, const BuiltinToolContext& context) {
  auto command = required_string(input, "command");
  if (!command) return std::unexpected(command.error());
  std::uint64_t timeout = kShellDefaultTimeoutSecs;
  if (const auto it = input.find("timeout_seconds"); it != input.end() && !it->is_null()) {
    if (!it->is_number_integer() || it->get<std::int64_t>() <= 0) {
      return std::unexpected(std::string("'timeout_seconds' must be a positive integer"));
    }
    timeout = it->get<std::uint64_t>();
  }
  const types::ExecPolicy& policy = context.exec_policy;
  if (policy.timeout_secs > 0) timeout = std::min(timeout, policy.timeout_secs);
  if (auto allowed = check_shell_command(policy, *command); !allowed) return std::unexpected(allowed.error());
  // Without a workspace the child would start in the daemon's own folder.
  if (context.workspace.empty()) return std::unexpected(std::string(kNoWorkspaceText));

  ChildLaunch launch;
  launch.program = std::string(kShell);
  launch.args = {"-c", *command};
  launch.cwd = context.workspace;
  launch.env = core::child_environment(policy.allowed_env_vars);
  RunLimits limits;
  // A week is longer than any limit worth counting; the cap also keeps
  // the sum below from overflowing.
  constexpr std::uint64_t kLongestTimeoutSecs = 7 * 24 * 3600;
  limits.deadline = std::min(context.deadline, std::chrono::steady_clock::now() +
                                                   std::chrono::seconds(std::min(timeout, kLongestTimeoutSecs)));
  limits.idle_limit = std::chrono::seconds(std::min(policy.no_output_timeout_secs, kLongestTimeoutSecs));
  limits.max_output_bytes = policy.max_output_bytes;
  limits.stop = context.stop;

  auto run = run_child_to_end(launch, limits);
  if (!run) return std::unexpected(run.error());
  switch (run->end) {
    case ChildEnd::Exited:
      if (run->exit_code == 0) return with_output("Exit code: 0", *run);
      return std::unexpected(with_output(fmt::format("Exit code: {}", run->exit_code.value_or(-1)), *run));
    case ChildEnd::TimedOut:
      return std::unexpected(with_output(fmt::format("Command timed out after {} seconds", timeout), *run));
    case ChildEnd::Idle:
      return std::unexpected(with_output(
          fmt::format("Command produced no output for {} seconds and was stopped", policy.no_output_timeout_secs),
          *run));
    case ChildEnd::Stopped:
      return std::unexpected(with_output("Command cancelled", *run));
  }
  return std::unexpected(std::string("Command ended in an unknown way"));
}

}  // namespace corvexa::runtime
