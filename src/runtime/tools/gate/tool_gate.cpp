#include "runtime/tools/gate/tool_gate.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/log.h"
#include "core/utf8.h"
#include "runtime/tools/builtin/builtin_dispatch.h"
#include "runtime/tools/gate/approval_outcome.h"
#include "runtime/tools/shell/exec_gate.h"
#include "runtime/turn/loop_services.h"
#include "types/identity/capability.h"
#include "types/tool/tool_compat.h"

namespace corvexa::runtime::tools::gate {
namespace {

using core::log::Level;
using types::ToolExecutionStatus;
using types::ToolResult;

constexpr std::string_view kTruncatedText =
    "Tool call arguments were truncated. Try smaller content or split into multiple calls.";

// The byte counter of the dispatch running on this thread, if any.
thread_local std::atomic<std::uint64_t>* current_network_bytes = nullptr;

class NetworkBytesScope {
 public:
  explicit NetworkBytesScope(std::atomic<std::uint64_t>& counter) : previous_(current_network_bytes) {
    current_network_bytes = &counter;
  }
  ~NetworkBytesScope() { current_network_bytes = previous_; }
  NetworkBytesScope(const NetworkBytesScope&) = delete;
  NetworkBytesScope& operator=(const NetworkBytesScope&) = delete;

 private:
  std::atomic<std::uint64_t>* previous_;
};

ToolResult refusal(const std::string& tool_use_id, std::string content, ToolExecutionStatus status) {
  ToolResult result = ToolResult::with_status(tool_use_id, std::move(content), status);
  result.is_error = true;
  return result;
}

bool shell_pre_approved(std::string_view name, const Json& input, const std::optional<types::ExecPolicy>& policy) {
  if (name != "shell_exec" || !policy) return false;
  if (policy->mode == types::ExecSecurityMode::Full && policy->full_mode_skips_approval) return true;
  if (!policy->safe_bins_skip_approval || policy->mode != types::ExecSecurityMode::Allowlist) return false;
  const auto command = input.is_object() ? input.find("command") : input.end();
  if (command == input.end() || !command->is_string()) return false;
  const std::string text = command->get<std::string>();
  const auto commands = shell::extract_all_commands(text);
  if (commands.empty()) return false;
  for (const std::string& name_used : commands) {
    if (std::find(policy->safe_bins.begin(), policy->safe_bins.end(), name_used) == policy->safe_bins.end()) {
      return false;
    }
  }
  return shell::validate_command_allowlist(text, *policy).has_value();
}

std::string approval_description(std::string_view name, const Json& input) {
  std::string json = input.dump();
  if (json.size() > kApprovalInputPreviewBytes) json.resize(core::utf8_floor_boundary(json, kApprovalInputPreviewBytes));
  return fmt::format("{}: {}", name, json);
}

types::DeferredToolExecution deferred_record(const GateRequest& request, const std::string& name, bool force_human) {
  const ToolDispatchContext& ctx = request.context;
  types::DeferredToolExecution record;
  record.radur_id = ctx.caller_radur_id.value_or(std::string());
  record.tool_use_id = request.tool_use_id;
  record.tool_name = name;
  record.input = request.input;
  record.allowed_tools = ctx.allowed_tools;
  if (ctx.env_passthrough_names) {
    record.allowed_env_vars = ctx.env_passthrough_names;
  } else if (ctx.exec_policy && !ctx.exec_policy->allowed_env_vars.empty()) {
    record.allowed_env_vars = ctx.exec_policy->allowed_env_vars;
  }
  record.exec_policy = ctx.exec_policy;
  record.sender_id = ctx.sender_id;
  record.channel = ctx.channel;
  record.chat_id = ctx.chat_id;
  record.account_id = ctx.sender_account_id;
  record.workspace_root = ctx.workspace_root;
  record.force_human = force_human;
  record.session_id = ctx.session_id;
  return record;
}

}  // namespace

bool is_network_egress_tool(std::string_view tool_name) {
  return tool_name == "web_fetch" || tool_name == "web_search" || tool_name == "web_fetch_to_file" ||
         tool_name.starts_with("mcp_");
}

bool is_workspace_internal_write(std::string_view tool_name, const Json& input,
                                 const std::optional<std::filesystem::path>& workspace_root) {
  if ((tool_name != "file_write" && tool_name != "deliver_file") || !workspace_root) return false;
  const auto path_it = input.is_object() ? input.find("path") : input.end();
  if (path_it == input.end() || !path_it->is_string()) return false;
  const std::string text = path_it->get<std::string>();
  if (text.starts_with("@")) return false;
  const std::filesystem::path path(text);
  for (const auto& part : path) {
    if (part == "..") return false;
  }
  if (!path.is_absolute()) return true;
  // Component-wise prefix test.
  auto root = workspace_root->begin();
  auto it = path.begin();
  for (; root != workspace_root->end(); ++root, ++it) {
    if (root->empty()) continue;  // a trailing separator of the root
    if (it == path.end() || *it != *root) return false;
  }
  return true;
}

void add_network_bytes(std::uint64_t bytes) {
  if (current_network_bytes != nullptr && bytes > 0) current_network_bytes->fetch_add(bytes);
}

ToolResult execute_tool_raw(const std::string& tool_use_id, const std::string& tool_name, const Json& input,
                            const ToolDispatchContext& context) {
  handle::KernelHandle* kernel = context.kernel;
  const bool metered = kernel != nullptr && context.caller_radur_id.has_value();
  if (metered && is_network_egress_tool(tool_name)) {
    if (auto quota = kernel->check_network_quota(*context.caller_radur_id); !quota) {
      const std::string error = quota.error().display();
      core::log::event(Level::Warn, "Network byte quota spent — refusing egress tool",
                       {{"tool_name", tool_name}, {"radur_id", *context.caller_radur_id}, {"error", error}});
      return refusal(tool_use_id, "Execution denied: " + error, ToolExecutionStatus::Denied);
    }
  }
  std::atomic<std::uint64_t> bytes{0};
  ToolResult result;
  {
    NetworkBytesScope scope(bytes);
    result = builtin::dispatch_tool_call(tool_use_id, tool_name, input, context);
  }
  if (metered && bytes.load() > 0) kernel->record_network_bytes(*context.caller_radur_id, bytes.load());
  return result;
}

ToolResult execute_tool_with_sender_account(GateRequest request) {
  const std::string name(types::normalize_tool_name(request.tool_name));
  ToolDispatchContext& ctx = request.context;
  const std::string& id = request.tool_use_id;

  if (ctx.allowed_tools) {
    const auto& patterns = *ctx.allowed_tools;
    const bool allowed = std::any_of(patterns.begin(), patterns.end(),
                                     [&](const std::string& pattern) { return types::glob_matches(pattern, name); });
    if (!allowed) {
      core::log::event(Level::Warn, "Capability denied: tool not in allowed list", {{"tool_name", name}});
      ToolResult result = ToolResult::ok(id, "Permission denied: agent does not have capability to use tool '" +
                                                 name + "'");
      result.is_error = true;
      return result;
    }
  }
  if (request.input.is_object()) {
    const auto flag = request.input.find("__args_truncated");
    if (flag != request.input.end() && flag->is_boolean() && flag->get<bool>()) {
      const auto error = request.input.find("__error");
      ToolResult result = ToolResult::ok(
          id, error != request.input.end() && error->is_string() ? error->get<std::string>() : std::string(kTruncatedText));
      result.is_error = true;
      return result;
    }
  }

  const bool pre_approved = shell_pre_approved(name, request.input, ctx.exec_policy);
  ctx.session_id.reset();
  if (request.session_id) {
    if (auto parsed = types::SessionId::parse(*request.session_id)) ctx.session_id = *parsed;
  }
  ctx.owner_principal = request.owner_principal;

  if (handle::KernelHandle* kernel = ctx.kernel) {
    if (kernel->is_tool_denied_with_context(name, ctx.sender_id, ctx.channel)) {
      core::log::event(Level::Warn, "Execution denied by channel policy",
                       {{"tool_name", name}, {"channel", ctx.channel.value_or("")}});
      return refusal(id, "Execution denied: '" + name + "' is blocked by the active channel policy.",
                     ToolExecutionStatus::Denied);
    }
    const handle::UserToolDecision decision = kernel->resolve_user_tool_decision(name, ctx.sender_id, ctx.channel,
                                                                         request.is_system_call, request.skip_guest_gate);
    bool forced = false;
    switch (decision.kind) {
      case handle::UserToolDecision::Kind::Allow:
        break;
      case handle::UserToolDecision::Kind::Deny:
        core::log::event(Level::Warn, "Execution denied by per-user policy",
                         {{"tool_name", name}, {"channel", ctx.channel.value_or("")}, {"reason", decision.reason}});
        return refusal(id, "Execution denied: " + decision.reason, ToolExecutionStatus::Denied);
      case handle::UserToolDecision::Kind::NeedsApproval:
        core::log::event(Level::Debug, "Per-user policy escalating to approval",
                         {{"tool_name", name}, {"reason", decision.reason}});
        forced = true;
        break;
      case handle::UserToolDecision::Kind::GuestGateDefault:
        core::log::event(Level::Debug, "Guest-gate default escalating to approval",
                         {{"tool_name", name}, {"reason", decision.reason}});
        forced = true;
        break;
    }
    // A forced approval is never skipped: neither a pre-approving exec policy
    // nor a write inside the workspace lets a guest's call through unasked.
    bool needs_approval = forced;
    if (!forced) {
      const bool skip = pre_approved || is_workspace_internal_write(name, request.input, ctx.workspace_root);
      needs_approval = !skip && kernel->requires_approval_with_context(name, ctx.sender_id, ctx.channel);
    }
    if (needs_approval && ctx.ephemeral) {
      // A fork or incognito turn saves nothing, so a parked call would have
      // no conversation to come back to: the turn waits for the decision.
      const types::ApprovalDecision decision =
          kernel->request_approval(ctx.caller_radur_id.value_or(std::string()), name,
                                   approval_description(name, request.input), request.session_id, ctx.stop);
      if (!decision.is_approved()) {
        core::log::event(Level::Debug, "Approval decided without running the tool",
                         {{"tool_name", name}, {"decision", std::string(decision.name())}});
        return decided_tool_result(id, name, decision);
      }
      needs_approval = false;
    }
    if (needs_approval) {
      auto submitted = kernel->submit_tool_approval(ctx.caller_radur_id.value_or(std::string()), name,
                                                    approval_description(name, request.input),
                                                    deferred_record(request, name, forced), request.session_id);
      if (!submitted) {
        const std::string error = submitted.error().display();
        core::log::event(Level::Warn, "Approval system error", {{"tool_name", name}, {"error", error}});
        return ToolResult::error(id, "Approval system error: " + error);
      }
      if (!submitted->auto_approved) return ToolResult::waiting_approval(id, submitted->request_id.to_string(), name);
      core::log::event(Level::Debug, "Auto-approved for hand agent — proceeding with execution", {{"tool_name", name}});
    }
  }

  core::log::event(Level::Debug, "Executing tool", {{"tool_name", name}});
  core::log::event(Level::Debug, "tool dispatch identity",
                   {{"target", "corvexa::tool_identity"},
                    {"tool", name},
                    {"owner", ctx.owner_principal.value_or("")},
                    {"sender_id", ctx.sender_id.value_or("")}});
  return execute_tool_raw(id, name, request.input, ctx);
}

ToolResult execute_tool(GateRequest request) {
  request.context.sender_account_id.reset();
  request.owner_principal.reset();
  request.is_system_call = false;
  request.skip_guest_gate = false;
  return execute_tool_with_sender_account(std::move(request));
}

ToolResult GatedToolRunner::run(const ToolDispatch& dispatch) {
  GateRequest request;
  request.tool_use_id = dispatch.call.id;
  request.tool_name = dispatch.call.name;
  request.input = dispatch.call.input;
  ToolDispatchContext& ctx = request.context;
  ctx.allowed_tools = settings_.allowed_tools;
  if (!dispatch.turn.radur_id.empty()) ctx.caller_radur_id = dispatch.turn.radur_id;
  ctx.call_depth = dispatch.turn.call_depth;
  ctx.canvas = dispatch.turn.canvas;
  ctx.env_passthrough_names = settings_.env_passthrough_names;
  ctx.workspace_root = settings_.workspace_root;
  ctx.named_workspaces = settings_.named_workspaces;
  ctx.sender_id = settings_.sender_id;
  ctx.channel = settings_.channel;
  ctx.chat_id = settings_.chat_id;
  ctx.sender_account_id = settings_.sender_account_id;
  ctx.interrupt = settings_.interrupt;
  ctx.stop = dispatch.stop;
  ctx.kernel = dispatch.kernel;
  ctx.exec_policy = settings_.exec_policy;
  ctx.docker_config = settings_.docker_config;
  ctx.process_manager = settings_.process_manager;
  ctx.mcp_connections = settings_.mcp_connections;
  ctx.process_registry = settings_.process_registry;
  ctx.spill_threshold_bytes = dispatch.spill_threshold_bytes;
  ctx.max_artifact_bytes = dispatch.max_artifact_bytes;
  ctx.dangerous_command_checker = settings_.dangerous_command_checker;
  ctx.artifact_dir = settings_.artifact_dir;
  ctx.ssrf_allowed_hosts = settings_.ssrf_allowed_hosts;
  ctx.web_search = settings_.web_search;
  ctx.web_fetch_max_file_bytes = settings_.web_fetch_max_file_bytes;
  ctx.receipts = settings_.receipts;
  ctx.checkpoint_manager = settings_.checkpoint_manager;
  ctx.ephemeral = settings_.ephemeral || dispatch.ephemeral;
  if (!dispatch.session_id.empty()) request.session_id = dispatch.session_id;
  request.is_system_call = settings_.is_system_call;
  request.skip_guest_gate = settings_.skip_guest_gate;
  return execute_tool_with_sender_account(std::move(request));
}

}  // namespace corvexa::runtime::tools::gate
