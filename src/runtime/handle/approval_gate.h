#pragma once

// The role of the kernel that decides whether a tool call may run: channel
// denials, the per-user policy and operator approval. Without a kernel that
// configures them nothing is denied and nobody is asked (the defaults); a
// submission without an approval system fails.
// Threading: every operation may be called from any thread at once.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/uuid.h"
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
};

}  // namespace corvexa::runtime
