// The kernel's answers to the agent loop's approval gate: channel denials,
// the sender's own tool policy, whether a call needs a person, and the
// parking of a call that does.

#include "core/log.h"
#include "core/text_cut.h"
#include "core/utf8.h"
#include "kernel/approval/approval_gate_policy.h"
#include "kernel/approval/approval_notice.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/handle/kernel_handle.h"

namespace corvexa::kernel {

using core::log::Level;

namespace {

constexpr std::size_t kActionSummaryChars = 512;

// A fresh request of `radur_id` to run `tool`: the agent's display form in
// the description, the summary cut to its first 512 characters, the risk of
// the tool, the policy's wait.
types::ApprovalRequest new_request(CorvexaKernel& kernel, std::string_view radur_id, std::string_view tool,
                                   std::string_view summary, const std::optional<std::string>& session_id,
                                   std::uint64_t timeout_secs) {
  std::optional<std::string> registered_name;
  if (const auto parsed = types::RadurId::parse(radur_id)) {
    if (RadurEntryPtr entry = kernel.radur_registry().get(*parsed)) registered_name = entry->name;
  }
  types::ApprovalRequest request;
  request.id = core::Uuid::new_v4();
  request.radur_id = std::string(radur_id);
  request.tool_name = std::string(tool);
  request.description = "Radur " + approval_radur_display(radur_id, registered_name) + " requests to execute " +
                        std::string(tool);
  request.action_summary = std::string(core::prefix_chars(summary, kActionSummaryChars));
  request.risk_level = ApprovalManager::classify_risk(tool);
  request.requested_at = core::now_utc();
  request.timeout_secs = timeout_secs;
  request.session_id = session_id;
  return request;
}

}  // namespace

bool KernelTurnHandle::requires_approval_with_context(std::string_view tool_name,
                                                      const std::optional<std::string>& sender_id,
                                                      const std::optional<std::string>& channel) {
  auto kernel = kernel_.lock();
  // Without a kernel nobody can decide: ask, so the call is parked, not run.
  if (!kernel) return true;
  return kernel->approvals().with_policy(
      [&](const types::ApprovalPolicy& policy) { return gate_requires_approval(policy, tool_name, sender_id, channel); });
}

bool KernelTurnHandle::is_tool_denied_with_context(std::string_view tool_name,
                                                   const std::optional<std::string>& sender_id,
                                                   const std::optional<std::string>& channel) {
  auto kernel = kernel_.lock();
  if (!kernel) return true;
  return kernel->approvals().with_policy(
      [&](const types::ApprovalPolicy& policy) { return gate_denies_tool(policy, tool_name, sender_id, channel); });
}

runtime::handle::UserToolDecision KernelTurnHandle::resolve_user_tool_decision(std::string_view tool_name,
                                                                       const std::optional<std::string>& sender_id,
                                                                       const std::optional<std::string>& channel,
                                                                       bool is_system_call, bool skip_guest_gate) {
  auto kernel = kernel_.lock();
  if (!kernel) return {runtime::handle::UserToolDecision::Kind::Deny, "kernel unavailable"};
  const auto snapshot = kernel->auth().snapshot();
  return gate_user_decision(*snapshot, tool_name, sender_id, channel, is_system_call, skip_guest_gate);
}

std::expected<runtime::handle::ToolApprovalSubmission, types::CorvexaError> KernelTurnHandle::submit_tool_approval(
    std::string_view radur_id, std::string_view tool_name, std::string_view description,
    types::DeferredToolExecution deferred, const std::optional<std::string>& session_id) {
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  ApprovalManager& approvals = (*kernel)->approvals();
  const std::string radur_text(radur_id);
  const std::string tool(tool_name);
  const auto parsed = types::RadurId::parse(radur_id);
  RadurEntryPtr entry = parsed ? (*kernel)->radur_registry().get(*parsed) : nullptr;
  if (deferred.force_human) {
    core::log::event(Level::Debug, "Hand-agent auto-approval skipped because user policy demanded approval",
                     {{"radur_id", radur_text}, {"tool_name", tool}});
  } else if (entry && is_hand_agent(entry->tags)) {
    core::log::event(Level::Info, "Auto-approved for hand agent (non-blocking)",
                     {{"radur_id", radur_text}, {"tool_name", tool}});
    return runtime::handle::ToolApprovalSubmission{true, {}};
  }
  const types::ApprovalPolicy policy = approvals.policy();
  if (policy.cache_approvals_per_session && session_id && !session_id->empty() && !deferred.force_human &&
      !tool.empty() && approvals.session_approved(*session_id, tool)) {
    core::log::event(Level::Info, "Auto-approved by per-session cache (#5600)",
                     {{"radur_id", radur_text}, {"tool_name", tool}, {"session_id", *session_id}});
    return runtime::handle::ToolApprovalSubmission{true, {}};
  }
  types::ApprovalRequest request = new_request(**kernel, radur_id, tool, description, session_id,
                                               timeout_secs_for_deferred(policy.timeout_secs, deferred.channel));
  request.sender_id = deferred.sender_id;
  request.channel = deferred.channel;
  request.chat_id = deferred.chat_id;
  request.tool_use_id = deferred.tool_use_id;
  const types::ApprovalRequest announced = request;
  auto queued = approvals.insert_pending_request(std::move(request), std::move(deferred), true);
  if (!queued) return std::unexpected(types::CorvexaError::internal(queued.error()));
  send_approval_notice(**kernel, announced);
  return runtime::handle::ToolApprovalSubmission{false, *queued};
}

types::ApprovalDecision KernelTurnHandle::request_approval(std::string_view radur_id, std::string_view tool_name,
                                                          std::string_view action_summary,
                                                          const std::optional<std::string>& session_id,
                                                          std::stop_token stop) {
  auto kernel = kernel_.lock();
  // Without a kernel nobody can decide.
  if (!kernel) return types::ApprovalDecision::denied();
  ApprovalManager& approvals = kernel->approvals();
  types::ApprovalRequest request =
      new_request(*kernel, radur_id, tool_name, action_summary, session_id, approvals.policy().timeout_secs);
  // Announced before the cap is tested: a refused request was still seen.
  send_approval_notice(*kernel, request);
  return approvals.wait_for_decision(std::move(request), std::move(stop));
}

}  // namespace corvexa::kernel
