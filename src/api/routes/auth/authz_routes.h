#pragma once

// Authorization queries: GET "/authz/whoami" (the caller's own resolved
// identity, groups and what they confer), GET "/authz/effective/{user_id}"
// (an admin's view of one configured user's effective permissions) and GET
// "/authz/check" (an admin's question whether one user's own policy permits
// one action). All only read; callable from any thread.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "api/auth/api_user.h"
#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"
#include "core/json.h"
#include "kernel/auth/effective_permissions.h"
#include "types/config/kernel_config.h"

namespace corvexa::api::routes::auth {

// None for an admin or owner caller. Otherwise records a PermissionDenied
// entry ("<label> endpoint denied for role <role>", or "... for anonymous
// caller") and answers 403 with the uniform error body.
std::optional<HttpResponse> require_admin(const AppState& state, const std::optional<AuthenticatedApiUser>& caller,
                                          std::string_view label);

// The whoami view of `caller` (the built-in root identity when none) under
// `config`, with the groups the identity provider asserted for this request.
Json whoami_view(const types::KernelConfig& config, const std::optional<AuthenticatedApiUser>& caller,
                 const std::set<std::string>& idp_groups);

// The admin view of one user's effective permissions, fields in their
// order; a section the user has none of is null.
Json effective_permissions_json(const kernel::EffectivePermissions& permissions);

HttpResponse whoami(const AppState& state, const HttpRequest& request);
HttpResponse effective_permissions_route(const AppState& state, const HttpRequest& request);
// GET "/authz/check": what one user's own tool policy says about one action
// (on one channel), for admins and owners.
HttpResponse authz_check(const AppState& state, const HttpRequest& request);

void register_authz_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::auth
