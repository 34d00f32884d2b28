#include "api/routes/system/memory_guard.h"

#include <string>

#include "api/routes/radur/radur_helpers.h"
#include "kernel/api/audit_port.h"
#include "kernel/api/kernel_ports.h"
#include "types/config/users/user_lookup.h"

namespace corvexa::api::routes::system {

namespace {

using types::UserMemoryAccess;
using types::UserRole;

UserMemoryAccess anonymous_rules() { return {{std::string(kProactiveNamespace)}, {}, false, false, false}; }

UserMemoryAccess role_rules(UserRole role) {
  switch (role) {
    case UserRole::Owner:
    case UserRole::Admin:
      return {{"*"}, {"*"}, true, true, true};
    case UserRole::User:
      return {{std::string(kProactiveNamespace), "kv:*", "wiki"}, {"kv:*", "wiki"}, false, false, false};
    case UserRole::Viewer:
      break;
  }
  return anonymous_rules();
}

}  // namespace

UserMemoryAccess guard_for_user(const AppState& state, const std::optional<AuthenticatedApiUser>& caller) {
  if (!caller) return anonymous_rules();
  const auto config = state.kernel->config_ref();
  const types::UserConfig* user = types::find_configured_user(config->users, caller->user_id);
  if (user != nullptr && user->memory_access) return *user->memory_access;
  return role_rules(caller->role);
}

HttpResponse auth_denied_for(const AppState& state, const std::optional<AuthenticatedApiUser>& caller,
                             std::string_view reason) {
  std::string detail = caller ? "memory denied for " + caller->name + " (role=" +
                                    std::string(types::role_name(caller->role)) + "): "
                              : std::string("memory denied for anonymous caller: ");
  detail += reason;
  if (const auto& audit = state.kernel->ports().audit) {
    audit->record_audit("system", memory::AuditAction::PermissionDenied, std::move(detail), "denied",
                         caller ? std::optional<core::Uuid>(caller->user_id.uuid()) : std::nullopt, "api");
  }
  return radur::plain_error(403, reason);
}

}  // namespace corvexa::api::routes::system
