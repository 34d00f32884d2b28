#pragma once

// One tool call run outside any agent turn, for the direct invocation route:
// through the tool gate with the services a turn would lend it (the kernel's
// own handle, the MCP connections, the process manager, the command policy
// and container settings of the configuration, the workspaces root). The
// route keeps its own gates (the switch, the allow-list, existence, the
// approval context) and the audit entry; the gate's own checks (channel and
// per-user policy, approval, egress quota) apply here as in a turn.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "types/config/kernel_config.h"
#include "types/tool/tool.h"

namespace corvexa::kernel {

class CorvexaKernel;

// The call id of every direct invocation.
inline constexpr std::string_view kDirectToolUseId = "rest-api";

// One direct call as the route hands it on.
struct DirectToolCall {
  std::string tool_name;  // exact, as the route matched it
  Json input;             // any JSON value, passed unchanged
  // The caller agent's id, the text as the caller sent it (already checked
  // to be a UUID); none for an anonymous call.
  std::optional<std::string> caller_radur_id;
  // The configuration snapshot the route's gates read; the call's exec
  // policy, container settings, result limits and workspaces root come from
  // it too, so a reload during the call changes nothing of it. Never null.
  std::shared_ptr<const types::KernelConfig> config;
  // True when the call acts as the caller agent (an agent-scoped MCP
  // client): only the tools the agent is offered may run, in its own
  // workspace, under its command policy. An agent the registry no longer
  // holds may run nothing.
  bool as_radur = false;
  // Who the call acts for, each part only when the client named it.
  std::optional<std::string> sender_id;
  std::optional<std::string> channel;
  std::optional<std::string> chat_id;
  std::optional<std::string> sender_account_id;
};

// Blocking (the tool runs on the calling thread): never on an io_context
// thread. The tool's result under the call id kDirectToolUseId; a refusal or
// failure is a result too, never an error. Any thread; calls may overlap.
types::ToolResult run_direct_tool_call(CorvexaKernel& kernel, DirectToolCall call);

}  // namespace corvexa::kernel
