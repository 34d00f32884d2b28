#include "runtime/tools/shell/shell_dispatch.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "core/text.h"
#include "core/text_cut.h"
#include "core/utf8.h"
#include "runtime/tools/builtin/builtin_dispatch.h"
#include "runtime/tools/shell/exec_gate.h"
#include "runtime/tools/shell/shell_read.h"
#include "runtime/tools/shell/shell_safety.h"
#include "runtime/tools/shell/shell_tool.h"
#include "runtime/tools/workspace/read_receipts.h"
#include "types/policy/taint.h"

namespace corvexa::runtime::tools::shell {

class AcpRunTask {
 public:
  std::mutex mutex;
  std::condition_variable done_cv;
  std::optional<AcpRunOutcome> outcome;  // guarded by mutex
};

namespace {

using Clock = std::chrono::steady_clock;
using core::log::Level;
using types::ToolExecutionStatus;

constexpr std::chrono::milliseconds kTick{100};
constexpr std::array<std::string_view, 6> kShellTaintMarkers = {"curl ", "wget ", "| sh", "| bash", "base64 -d",
                                                                "eval "};

types::ToolResult refusal(const std::string& tool_use_id, std::string content, ToolExecutionStatus status) {
  types::ToolResult result = types::ToolResult::with_status(tool_use_id, std::move(content), status);
  result.is_error = true;
  return result;
}

// Whether `prefix` occurs in `line` where it ends a word or a path element
// ends with it: followed by the end, a blank, a quote or "/".
bool mentions(std::string_view line, std::string_view prefix) {
  if (prefix.empty()) return false;
  for (std::size_t at = line.find(prefix); at != std::string_view::npos; at = line.find(prefix, at + 1)) {
    const std::size_t end = at + prefix.size();
    if (end == line.size() || std::string_view(" \"'/").find(line[end]) != std::string_view::npos) return true;
  }
  return false;
}

std::string acp_content(const handle::AcpTerminalRunResult& run) {
  std::string content = run.output;
  if (run.truncated) content += "\n[output truncated]";
  if (run.exit_code) {
    if (*run.exit_code != 0) content += fmt::format("\n[exit code: {}]", *run.exit_code);
  } else if (run.signal) {
    content += fmt::format("\n[signal: {}]", *run.signal);
  } else {
    content += "\n[exit: unknown]";
  }
  return content;
}

std::optional<types::ToolResult> run_in_editor_terminal(const std::string& tool_use_id, const Json& input,
                                                        const std::string& command,
                                                        const ToolDispatchContext& context) {
  if (context.kernel == nullptr || !context.session_id) return std::nullopt;
  auto client = context.kernel->acp_terminal_client(*context.session_id);
  if (!client || !client->supports_terminal()) return std::nullopt;
  auto task = start_acp_run(std::move(client), command, context.workspace_root);
  auto waited = acp_run_bounded(task, resolve_timeout(input, context.exec_policy), context.interrupt, context.stop);
  if (!waited) return tool_result_from_error(tool_use_id, std::move(waited.error()));
  if (!*waited) return types::ToolResult::error(tool_use_id, "ACP terminal/* failed: " + waited->error());
  const handle::AcpTerminalRunResult& run = **waited;
  types::ToolResult result = types::ToolResult::ok(tool_use_id, acp_content(run));
  result.is_error = !(run.exit_code && *run.exit_code == 0);
  return result;
}

// Keeps a receipt of the file a plain read command printed, resolved the
// way the file tools resolve it; nothing for empty output or another command.
void record_shell_read_receipt(const std::string& command, const std::string& stdout_text,
                               const ToolDispatchContext& context) {
  if (core::trim_white_space(stdout_text).empty()) return;
  const auto path = classify_shell_read(command);
  if (!path) return;
  const auto resolved =
      workspace::resolve_file_path_ext(*path, context.workspace_root, workspace::named_ws_prefixes(context.named_workspaces));
  if (!resolved) return;
  workspace::record_read_receipt_best_effort(builtin::builtin_context_of(context), *resolved, stdout_text, true);
}

}  // namespace

std::optional<std::string> check_taint_shell_exec(std::string_view command) {
  if (auto construct = contains_shell_metacharacters(command)) {
    return "Shell metacharacter injection blocked: " + *construct;
  }
  bool marked = false;
  for (std::string_view marker : kShellTaintMarkers) marked = marked || command.find(marker) != std::string_view::npos;
  if (!marked) return std::nullopt;
  const types::TaintedValue value{std::string(command), {types::TaintLabel::ExternalNetwork}, "llm_tool_call"};
  auto checked = value.check_sink(types::TaintSink::shell_exec());
  if (checked) return std::nullopt;
  const std::string text = checked.error().display();
  core::log::event(Level::Warn, "Shell taint check failed",
                   {{"command", core::prefix_bytes(command, 80)}, {"violation", text}});
  return text;
}

std::shared_ptr<AcpRunTask> start_acp_run(std::shared_ptr<handle::AcpTerminalClient> client, std::string command,
                                          std::optional<std::filesystem::path> cwd) {
  auto task = std::make_shared<AcpRunTask>();
  std::thread([task, client = std::move(client), command = std::move(command), cwd = std::move(cwd)] {
    AcpRunOutcome outcome;
    try {
      auto run = client->run("sh", {"-c", command}, {}, cwd, kAcpTerminalOutputLimit);
      if (run) {
        outcome = std::move(*run);
      } else {
        outcome = std::unexpected(run.error().display());
      }
    } catch (const std::exception& e) {
      outcome = std::unexpected(std::string(e.what()));
    }
    std::lock_guard lock(task->mutex);
    task->outcome = std::move(outcome);
    task->done_cv.notify_all();
  }).detach();
  return task;
}

std::expected<AcpRunOutcome, ToolError> acp_run_bounded(const std::shared_ptr<AcpRunTask>& task,
                                                        std::uint64_t timeout_secs,
                                                        const std::optional<turn::SessionInterrupt>& interrupt,
                                                        const std::stop_token& stop) {
  const auto now = Clock::now();
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now).count();
  const auto deadline = timeout_secs < static_cast<std::uint64_t>(room) ? now + std::chrono::seconds(timeout_secs)
                                                                        : now + std::chrono::hours(1);
  std::unique_lock lock(task->mutex);
  while (true) {
    if (task->outcome) return std::move(*task->outcome);
    if ((interrupt && interrupt->is_cancelled()) || stop.stop_requested()) {
      return std::unexpected(ToolError::upstream_msg("[interrupted]"));
    }
    if (Clock::now() >= deadline) {
      return std::unexpected(ToolError::upstream_msg(fmt::format("Command timed out after {}s", timeout_secs)));
    }
    task->done_cv.wait_for(lock, kTick, [&] { return task->outcome.has_value(); });
  }
}

types::ToolResult shell_exec_dispatch(const std::string& tool_use_id, const Json& input,
                                      const ToolDispatchContext& context) {
  const auto command_it = input.is_object() ? input.find("command") : input.end();
  if (command_it == input.end() || !command_it->is_string()) {
    types::ToolResult result = types::ToolResult::ok(tool_use_id, "Missing 'command' parameter");
    result.is_error = true;
    return result;
  }
  const std::string command = command_it->get<std::string>();
  const bool knows_agent = context.kernel != nullptr && context.caller_radur_id.has_value();
  if (knows_agent) {
    const auto prefixes = context.kernel->readonly_workspace_prefixes(*context.caller_radur_id);
    if (!prefixes.empty()) {
      core::log::event(Level::Debug, "shell_exec: argv-level readonly enforcement engaged",
                       {{"radur_id", *context.caller_radur_id}, {"readonly_prefixes", prefixes.size()}});
    }
  }

  const auto& policy = context.exec_policy;
  if (policy) {
    if (auto denied = check_denied_commands(command, *policy)) {
      return refusal(tool_use_id,
                     fmt::format("shell_exec blocked: {}. The operator has forbidden this command for this agent in "
                                 "every exec mode; do not retry it through another command or wrapper.",
                                 refusal_clause(*denied)),
                     ToolExecutionStatus::Skipped);
    }
    if (auto allowed = validate_command_allowlist(command, *policy); !allowed) {
      return refusal(tool_use_id,
                     fmt::format("shell_exec blocked: {}. Current exec_policy.mode = '{}'. To allow shell commands, "
                                 "set exec_policy.mode = 'full' in the agent manifest or config.toml.",
                                 refusal_clause(allowed.error()), types::display_name(policy->mode)),
                     ToolExecutionStatus::Skipped);
    }
  }
  if (!policy || policy->mode != types::ExecSecurityMode::Full) {
    if (auto construct = contains_shell_metacharacters(command)) {
      return refusal(tool_use_id,
                     fmt::format("shell_exec blocked: command contains {}. Shell metacharacters are not allowed in "
                                 "allowlist mode.",
                                 *construct),
                     ToolExecutionStatus::Skipped);
    }
    if (auto violation = check_taint_shell_exec(command)) {
      return refusal(tool_use_id, "Taint violation: " + *violation, ToolExecutionStatus::Denied);
    }
  }

  std::optional<std::string_view> dangerous;
  if (context.dangerous_command_checker) {
    std::shared_lock lock(context.dangerous_command_checker->mutex);
    dangerous = context.dangerous_command_checker->checker.check(command);
  } else {
    dangerous = DangerousCommandChecker().check(command);
  }
  if (dangerous) {
    core::log::event(Level::Warn, "Dangerous command detected — blocking execution",
                     {{"command", command}, {"description", *dangerous}});
    return refusal(tool_use_id,
                   fmt::format("shell_exec blocked: dangerous command detected ({}). The command matches a "
                               "known-dangerous pattern and has been blocked for safety. If you need to run this "
                               "command, request explicit user approval first.",
                               *dangerous),
                   ToolExecutionStatus::Skipped);
  }

  if (knows_agent) {
    const auto prefixes = context.kernel->readonly_workspace_prefixes(*context.caller_radur_id);
    if (!prefixes.empty()) {
      std::string line = command;
      if (const auto args = input.find("args"); args != input.end() && args->is_array()) {
        for (const Json& arg : *args) {
          if (arg.is_string()) line += " " + arg.get<std::string>();
        }
      }
      for (const auto& prefix : prefixes) {
        std::string text;
        core::append_utf8_repaired(text, prefix.string());
        if (!mentions(line, text)) continue;
        if (auto refused = classify_shell_exec_ro_safety(line, text)) {
          return refusal(tool_use_id, std::move(*refused), ToolExecutionStatus::Denied);
        }
      }
    }
  }

  if (auto in_editor = run_in_editor_terminal(tool_use_id, input, command, context)) return std::move(*in_editor);

  ShellExecRequest request;
  request.env_passthrough_names = context.env_passthrough_names.value_or(std::vector<std::string>{});
  request.workspace_root = context.workspace_root;
  request.exec_policy = context.exec_policy;
  request.interrupt = context.interrupt;
  request.stop = context.stop;
  if (context.session_id) request.session_id = context.session_id->to_string();
  request.process_registry = context.process_registry;
  request.artifact_dir = context.artifact_dir;
  auto ran = tool_shell_exec(input, request);
  if (!ran) return tool_result_from_error(tool_use_id, std::move(ran.error()));
  record_shell_read_receipt(command, ran->stdout_text, context);
  return types::ToolResult::ok(tool_use_id, std::move(ran->text));
}

}  // namespace corvexa::runtime::tools::shell
