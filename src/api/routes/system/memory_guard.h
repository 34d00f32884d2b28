#pragma once

// Who may read and write which memory namespaces over the API: a caller's
// memory access rules (configured per user, else by role), and the answer to
// a refused memory operation. Plain functions; callable from any thread.

#include <optional>
#include <string_view>

#include "api/auth/api_user.h"
#include "api/http/message.h"
#include "api/server/app_state.h"
#include "types/policy/user_policy.h"

namespace corvexa::api::routes::system {

// The namespace proactive memory keeps its facts and relations in.
inline constexpr std::string_view kProactiveNamespace = "proactive";

// The caller's memory rules. Anonymous: "proactive" readable, nothing
// writable, every flag off. A caller configured under `users` with
// `memory_access`: those rules. Otherwise by role: admin and owner read and
// write "*" with every flag on; user reads "proactive", "kv:*" and "wiki" and
// writes "kv:*" and "wiki"; viewer as anonymous.
types::UserMemoryAccess guard_for_user(const AppState& state, const std::optional<AuthenticatedApiUser>& caller);

// Records the refusal in the audit trail (PermissionDenied, agent "system",
// outcome "denied", channel "api", the caller's user id) with the detail
// "memory denied for <name> (role=<role>): <reason>" ("memory denied for
// anonymous caller: <reason>" without a caller), and answers 403
// {"error": reason}.
HttpResponse auth_denied_for(const AppState& state, const std::optional<AuthenticatedApiUser>& caller,
                             std::string_view reason);

}  // namespace corvexa::api::routes::system
