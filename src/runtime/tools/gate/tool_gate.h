#pragma once

// The one way a tool call enters the tool runtime. In a fixed order,
// cheapest and most absolute first: the name is normalised; the agent's
// capability allow-list; the truncated-arguments marker; then, with a
// kernel, the channel policy, the per-user policy with its guest default and
// the approval decision (a call parked for a person answers WaitingApproval);
// then the network byte quota of egress tools and the dispatch, whose bytes
// are charged to the agent afterwards. Every path answers exactly one
// ToolResult; refusals are results, never failures.
//
// A call whose approval the per-user policy or the guest default forced
// always waits for a person, even a write inside the workspace: a stranger
// must not have the agent rewrite files that later prompts read.
//
// Calls run concurrently; the gate keeps no state.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "runtime/tools/tool_call.h"
#include "runtime/tools/tool_dispatch_context.h"
#include "types/tool/tool.h"

namespace corvexa::runtime::tools::gate {

// Input JSON bytes shown in an approval request's description.
inline constexpr std::size_t kApprovalInputPreviewBytes = 200;

// One call as it reaches the gate.
struct GateRequest {
  std::string tool_use_id;
  std::string tool_name;  // as the caller wrote it
  Json input;
  // Everything but `session_id` and `owner_principal`, which the gate sets.
  ToolDispatchContext context;
  std::optional<std::string> session_id;       // UUID text; anything else counts as absent
  std::optional<std::string> owner_principal;  // display form, logged and passed on
  bool is_system_call = false;                 // not from a person
  bool skip_guest_gate = false;                // allow an unrecognised sender
};

types::ToolResult execute_tool_with_sender_account(GateRequest request);

// The same without a sender account, owner or per-user flags.
types::ToolResult execute_tool(GateRequest request);

// The last stage, also used to run an approved parked call: the egress
// quota, then the dispatch with the byte counter installed; the bytes
// counted are recorded for the agent.
types::ToolResult execute_tool_raw(const std::string& tool_use_id, const std::string& tool_name, const Json& input,
                                   const ToolDispatchContext& context);

// "web_fetch", "web_search", "web_fetch_to_file" and every name beginning
// "mcp_".
bool is_network_egress_tool(std::string_view tool_name);

// A "file_write" or "deliver_file" whose text "path" (not "@"-aliased, no
// ".." component) lies under the present workspace root; a relative or
// empty path counts as inside.
bool is_workspace_internal_write(std::string_view tool_name, const Json& input,
                                 const std::optional<std::filesystem::path>& workspace_root);

// Adds `bytes` to the byte counter of the call running on this thread;
// nothing outside a dispatch.
void add_network_bytes(std::uint64_t bytes);

// What an agent lends every tool call of its turns.
struct ToolGateSettings {
  std::optional<std::vector<std::string>> allowed_tools;
  std::optional<std::vector<std::string>> env_passthrough_names;
  std::optional<std::filesystem::path> workspace_root;
  std::vector<workspace::NamedWorkspace> named_workspaces;
  std::optional<types::ExecPolicy> exec_policy;
  std::optional<types::DockerSandboxConfig> docker_config;  // see ToolDispatchContext
  std::optional<std::string> sender_id;
  std::optional<std::string> channel;
  std::optional<std::string> chat_id;
  std::optional<std::string> sender_account_id;
  std::optional<turn::SessionInterrupt> interrupt;
  process::ProcessManager* process_manager = nullptr;
  const mcp::McpConnectionList* mcp_connections = nullptr;  // null: MCP tools answer unavailable
  std::shared_ptr<process::ProcessRegistry> process_registry;
  std::shared_ptr<SharedDangerousChecker> dangerous_command_checker;
  bool is_system_call = false;
  bool skip_guest_gate = false;
  std::filesystem::path artifact_dir;
  std::vector<std::string> ssrf_allowed_hosts;  // see ToolDispatchContext
  std::shared_ptr<inputs::WebSearchEngine> web_search;  // see ToolDispatchContext
  std::uint64_t web_fetch_max_file_bytes = 0;            // see ToolDispatchContext
  workspace::FileReceiptSink* receipts = nullptr;                 // borrowed for the turn
  workspace::CheckpointSnapshotter* checkpoint_manager = nullptr;  // borrowed for the turn
  bool ephemeral = false;                              // a fork or incognito turn
};

// The tool runner behind the single-call core: each call through the gate,
// with the turn's agent, session and kernel and the agent's settings.
class GatedToolRunner : public ToolRunner {
 public:
  explicit GatedToolRunner(ToolGateSettings settings) : settings_(std::move(settings)) {}
  types::ToolResult run(const ToolDispatch& dispatch) override;

 private:
  ToolGateSettings settings_;
};

}  // namespace corvexa::runtime::tools::gate
