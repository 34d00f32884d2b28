/*
 * Turns one direct call into a gate request and runs it on the calling thread. The request is
 * first filled from the call, its configuration snapshot and the running kernel's services. A call
 * that acts as an agent then replaces some of those settings with the agent's own and gains a tool
 * allow-list, so that block has to come after the general settings and before the gate is entered.
 */
#include "kernel/api/direct_tool_call.h"

#include <chrono>
#include <utility>

#include "kernel/corvexa_kernel.h"
#include "kernel/mcp/mcp_subsystem.h"
#include "kernel/tools/tool_offer.h"
#include "runtime/handle/kernel_handle.h"
#include "runtime/tools/gate/tool_gate.h"
#include "runtime/tools/process/process_tools.h"
#include "runtime/tools/web/web_search.h"

namespace corvexa::kernel {
namespace {

// The call's end: its tool's time limit from now, or none when that limit
// does not fit the clock.
std::chrono::steady_clock::time_point deadline_after(std::uint64_t secs) {
  const auto now = std::chrono::steady_clock::now();
  // Whole seconds left on the clock, rounded down, so now plus an accepted limit cannot overflow.
  // The test is made on the unsigned count: a limit of 2^64-1 is caught here, before a signed
  // duration could turn it negative.
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::time_point::max() - now);
  if (secs > static_cast<std::uint64_t>(room.count())) return std::chrono::steady_clock::time_point::max();
  return now + std::chrono::seconds(secs);
}

}  // namespace

types::ToolResult run_direct_tool_call(CorvexaKernel& kernel, DirectToolCall call) {
  const types::KernelConfig& config = *call.config;
  // Held for the whole call: the tool borrows it as its kernel.
  const std::shared_ptr<runtime::handle::KernelHandle> handle = kernel.kernel_handle();
  runtime::tools::gate::GateRequest request;
  request.tool_use_id = std::string(kDirectToolUseId);
  request.tool_name = std::move(call.tool_name);
  request.input = std::move(call.input);
  runtime::tools::ToolDispatchContext& ctx = request.context;
  // No manifest restricts a direct call: the route's allow-list did.
  ctx.caller_radur_id = std::move(call.caller_radur_id);
  ctx.workspace_root = config.effective_workspaces_dir();
  ctx.exec_policy = config.exec_policy;
  ctx.docker_config = config.docker;
  ctx.kernel = handle.get();
  ctx.mcp_connections = &kernel.mcp().connections();
  ctx.process_manager = &kernel.process_manager();
  ctx.process_registry = kernel.process_manager().registry();
  ctx.spill_threshold_bytes = config.tool_results.spill_threshold_bytes;
  ctx.max_artifact_bytes = config.tool_results.max_artifact_bytes;
  ctx.artifact_dir = kernel.data_dir() / "artifacts";
  ctx.ssrf_allowed_hosts = config.web.fetch.ssrf_allowed_hosts;
  ctx.web_search = std::make_shared<runtime::tools::web::ConfiguredWebSearch>(config.web);
  ctx.web_fetch_max_file_bytes = config.web.fetch.max_file_bytes;
  // Reads the name from the request because call.tool_name was moved out above. The time starts
  // here, so the offer look-up below already counts against the limit.
  ctx.deadline = deadline_after(handle->tool_timeout_secs_for(request.tool_name));
  ctx.sender_id = std::move(call.sender_id);
  ctx.channel = std::move(call.channel);
  ctx.chat_id = std::move(call.chat_id);
  ctx.sender_account_id = std::move(call.sender_account_id);
  if (call.as_radur) {
    // As the agent: what a turn of it could run, and nothing else.
    std::optional<types::RadurId> id;
    if (ctx.caller_radur_id) {
      if (auto parsed = types::RadurId::parse(*ctx.caller_radur_id)) id = *parsed;
    }
    const auto entry = id ? kernel.radur_registry().get(*id) : nullptr;
    // Stays empty when the id is absent, does not parse or is not registered. It is assigned to
    // allowed_tools in those cases too, so such a call carries an empty list instead of an unset
    // one.
    std::vector<std::string> names;
    if (entry) {
      const ToolOffer offer = kernel.available_tools(*id);
      for (const auto& tool : *offer) names.push_back(tool.name);
      ctx.available_tools = *offer;
      const types::RadurManifest& manifest = entry->manifest;
      // A manifest without a workspace, or with an empty one, keeps the configured workspaces root
      // set above.
      if (manifest.workspace && !manifest.workspace->empty()) ctx.workspace_root = *manifest.workspace;
      ctx.exec_policy = manifest.exec_policy.value_or(config.exec_policy);
      if (!manifest.skills.empty()) ctx.allowed_skills = manifest.skills;
    }
    ctx.allowed_tools = std::move(names);
  }
  return runtime::tools::gate::execute_tool_with_sender_account(std::move(request));
}

}  // namespace corvexa::kernel
