#pragma once

// The role of the kernel that decides whether a tool call may run: channel
// denials, the per-user policy and operator approval. Every operation
// decides, so none has a default: an implementation that cannot answer
// (its kernel is gone, its subsystem is missing) refuses, never allows.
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

namespace corvexa::runtime::handle {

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
  // Non-blocking; any thread. Whether a call of `tool_name` from `sender_id`
  // through `channel` must wait for a person. Without a kernel to ask the
  // answer is true: a call nobody can approve is held, never run.
  virtual bool requires_approval_with_context(std::string_view tool_name, const std::optional<std::string>& sender_id,
                                              const std::optional<std::string>& channel) = 0;
  // Non-blocking; any thread. Whether the channel's policy forbids the tool;
  // true without a kernel to ask.
  virtual bool is_tool_denied_with_context(std::string_view tool_name, const std::optional<std::string>& sender_id,
                                           const std::optional<std::string>& channel) = 0;
  // Non-blocking; any thread. What the sender's own tool policy says about
  // the call; Deny (with its reason) without a kernel to ask.
  virtual UserToolDecision resolve_user_tool_decision(std::string_view tool_name,
                                                      const std::optional<std::string>& sender_id,
                                                      const std::optional<std::string>& channel, bool is_system_call,
                                                      bool skip_guest_gate) = 0;
  // Blocking (writes the pending request to the database); any thread but
  // an I/O loop's. Parks `deferred` until a person decides, or answers it
  // approved at once when a standing rule allows it. An error when nothing
  // can park it (no approval system, a full queue): the call does not run.
  virtual std::expected<ToolApprovalSubmission, types::CorvexaError> submit_tool_approval(
      std::string_view radur_id, std::string_view tool_name, std::string_view description,
      types::DeferredToolExecution deferred, const std::optional<std::string>& session_id) = 0;
  // Blocking: asks a person and waits on the calling thread for the
  // decision, or for the policy's fallback once the wait (with its
  // escalations) runs out; never call it from an I/O loop's thread.
  // Refusals and expiry are decisions too (Denied, TimedOut, Skipped).
  // `stop` ends the wait early: the request is withdrawn and the answer is
  // Skipped. Without an approval system nobody can decide: Denied.
  virtual types::ApprovalDecision request_approval(std::string_view radur_id, std::string_view tool_name,
                                                   std::string_view action_summary,
                                                   const std::optional<std::string>& session_id,
                                                   std::stop_token stop) = 0;
};

}  // namespace corvexa::runtime::handle
