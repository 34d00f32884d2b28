#pragma once

// The role of the kernel that decides whether a tool call may run: channel
// denials, the per-user policy and operator approval. Without a kernel that
// configures them nothing is denied and nobody is asked (the defaults); a
// submission without an approval system fails.
// Threading: every operation may be called from any thread at once.

#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/uuid.h"
#include "types/policy/approval_request.h"
#include "types/error.h"
#include "types/tool/tool_deferred.h"

namespace corvexa::runtime {

// The per-user policy's answer for one tool call.
struct UserToolDecision {
  enum class Kind : std::uint8_t { Allow, Deny, NeedsApproval, GuestGateDefault };
  Kind kind = Kind::Allow;
  std::string reason;  // empty for Allow
};

// The answer of an approval submission: approved at once, or parked under a
// request id.
struct ToolApprovalSubmission {
  bool auto_approved = false;
  core::Uuid request_id;  // when not auto-approved
};

class ApprovalGate {
 public:
  virtual ~ApprovalGate() = default;
  virtual bool requires_approval_with_context(std::string_view tool_name, const std::optional<std::string>& sender_id,
                                              const std::optional<std::string>& channel) {
    (void)tool_name;
    (void)sender_id;
    (void)channel;
    return false;
  }
  // Whether the channel's policy forbids the tool.
  virtual bool is_tool_denied_with_context(std::string_view tool_name, const std::optional<std::string>& sender_id,
                                           const std::optional<std::string>& channel) {
    (void)tool_name;
    (void)sender_id;
    (void)channel;
    return false;
  }
  virtual UserToolDecision resolve_user_tool_decision(std::string_view tool_name,
                                                      const std::optional<std::string>& sender_id,
                                                      const std::optional<std::string>& channel, bool is_system_call,
                                                      bool skip_guest_gate) {
    (void)tool_name;
    (void)sender_id;
    (void)channel;
    (void)is_system_call;
    (void)skip_guest_gate;
    return {};
  }
  virtual std::expected<ToolApprovalSubmission, types::CorvexaError> submit_tool_approval(
      std::string_view radur_id, std::string_view tool_name, std::string_view description,
      types::DeferredToolExecution deferred, const std::optional<std::string>& session_id) {
    (void)radur_id;
    (void)tool_name;
    (void)description;
    (void)deferred;
    (void)session_id;
    return std::unexpected(types::CorvexaError::unavailable("Approval queue"));
  }
  // Blocking: asks a person and waits on the calling thread for the
  // decision, or for the policy's fallback once the wait (with its
  // escalations) runs out; refusals and expiry are decisions too (Denied,
  // TimedOut, Skipped). `stop` ends the wait early: the request is withdrawn
  // and the answer is Skipped. Without an approval system nobody can
  // decide: Denied.
  virtual types::ApprovalDecision request_approval(std::string_view radur_id, std::string_view tool_name,
                                                   std::string_view action_summary,
                                                   const std::optional<std::string>& session_id,
                                                   std::stop_token stop) {
    (void)radur_id;
    (void)tool_name;
    (void)action_summary;
    (void)session_id;
    (void)stop;
    return types::ApprovalDecision::denied();
  }
};

}  // namespace corvexa::runtime
