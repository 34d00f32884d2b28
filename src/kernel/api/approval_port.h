#pragma once

// What the approval, second-factor and login routes need of the kernel's
// tool approvals: the approval manager (policy, pending queue, decisions,
// second factor) and the decision that resumes a parked tool call. The
// kernel side implements it over CorvexaKernel; tests use
// testing::FakeApprovalPort (tests/support/fake_ports.h).
//
// Threading: every operation may be called from several threads at once.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/uuid.h"
#include "kernel/approval/approval_manager.h"
#include "kernel/auth/auth_manager.h"
#include "kernel/auth/effective_permissions.h"
#include "types/error.h"

namespace corvexa::kernel {

class ApprovalPort {
 public:
  virtual ~ApprovalPort() = default;

  // Non-blocking: any thread. The kernel's approval manager; lives as long
  // as the port. Its own database steps block (see ApprovalManager).
  virtual ApprovalManager& approvals() = 0;
  // Blocking: call it from a handler-pool or kernel thread. Decides a
  // pending request through the kernel's approval gate, which resumes the
  // call it parks on a task of its own (see
  // CorvexaKernel::resolve_tool_approval for the errors).
  virtual std::expected<ResolvedApproval, types::CorvexaError> resolve_tool_approval(
      const core::Uuid& id, types::ApprovalDecision decision, std::optional<std::string> decided_by,
      bool totp_verified, std::optional<std::string> sender) = 0;
  // Non-blocking: any thread. The configured users' current table as the
  // tool gate's per-user decisions read it; null when the kernel keeps none.
  virtual std::shared_ptr<const AuthSnapshot> user_auth_snapshot() { return nullptr; }
  // Blocking (one database read): call it from a handler-pool or kernel
  // thread. What `user` may do (AuthManager::effective_permissions); none
  // when no such user is configured or the kernel keeps no users.
  virtual std::optional<EffectivePermissions> user_effective_permissions(const types::UserId& user) {
    (void)user;
    return std::nullopt;
  }
};

}  // namespace corvexa::kernel
