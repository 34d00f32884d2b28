/*
 * Answers three read-only authorization questions as JSON. The whoami route resolves the caller
 * against the current configuration, so it needs no admin role and reports on nobody else. The
 * other two routes pass require_admin first, turn the user text into a UserId and then ask the
 * kernel's approvals port, either for a permission record or for a snapshot on which one action is
 * decided. A user they can't find, or a kernel without that port, ends in the same 404. Refused
 * callers leave an audit entry when an audit port is present.
 */
#include "api/routes/auth/authz_routes.h"

#include "api/auth/auth_middleware.h"
#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/http/query_string.h"
#include "kernel/api/approval_port.h"
#include "kernel/auth/auth_manager.h"
#include "api/server/api_files.h"
#include "core/serde/json_value.h"
#include "core/serde/serde.h"
#include "kernel/api/audit_port.h"
#include "kernel/api/kernel_ports.h"
#include "types/identity/avatar_files.h"
#include "types/identity/user_role.h"

namespace corvexa::api::routes::auth {

namespace {

// A std::set iterates in ascending order without duplicates, so equal sets give identical arrays
// from one request to the next.
Json sorted_array(const std::set<std::string>& values) {
  Json out = Json::array();
  for (const auto& value : values) out.push_back(value);
  return out;
}

// An absent value becomes an explicit JSON null, so its key stays in the answer and clients can
// rely on a fixed set of fields.
template <class T>
Json record_or_null(const std::optional<T>& value) {
  return value ? serde::to_json_value(*value) : Json(nullptr);
}

}  // namespace

std::optional<HttpResponse> require_admin(const AppState& state, const std::optional<AuthenticatedApiUser>& caller,
                                          std::string_view label) {
  // The test relies on the order of the UserRole values: whatever ranks at or above Admin passes.
  // A role added to that enum gains or lacks access here by its position alone.
  if (caller && caller->role >= types::UserRole::Admin) return std::nullopt;
  std::string detail(label);
  detail += caller ? " endpoint denied for role " + std::string(types::role_name(caller->role))
                   : std::string(" endpoint denied for anonymous caller");
  // The audit port is optional. Without it nothing is recorded, but the 403 below is still
  // answered.
  if (const auto& audit = state.kernel->ports().audit) {
    audit->record_audit("system", memory::AuditAction::PermissionDenied, std::move(detail), "denied",
                         caller ? std::optional<core::Uuid>(caller->user_id.uuid()) : std::nullopt, "api");
  }
  return to_response(ApiErrorResponse::forbidden(
      caller ? "Admin role required for authz access"
             : "Authenticated Admin role required for authz access (configure an admin api_key)"));
}

Json whoami_view(const types::KernelConfig& config, const std::optional<AuthenticatedApiUser>& caller,
                 const std::set<std::string>& idp_groups) {
  const AuthenticatedApiUser who = caller.value_or(root_user());
  const std::set<std::string> groups = config.effective_groups_for(who.name, idp_groups);
  std::set<std::string> roles;
  // Names without a configured group add nothing to `roles` but stay in `groups`. With "ops"
  // configured as granting "deploy" and "read", and "guests" not configured, effective groups of
  // both give groups ["guests", "ops"] and roles ["deploy", "ops", "read"]: a group's own name
  // counts as a role too.
  for (const auto& name : groups) {
    if (const auto* group = config.group(name)) {
      roles.insert(group->name);
      roles.insert(group->roles.begin(), group->roles.end());
    }
  }
  // Only asserted groups that the configuration knows are reported back; the others are dropped
  // from "idp_groups".
  std::set<std::string> asserted;
  for (const auto& name : idp_groups) {
    if (config.group(name) != nullptr) asserted.insert(name);
  }
  Json emoji = nullptr;
  bool has_avatar = false;
  // Emoji and avatar come from the first configured user with the caller's name. A caller without
  // such an entry keeps the defaults, null and false.
  for (const auto& user : config.users) {
    if (user.name != who.name) continue;
    emoji = user.emoji ? Json(*user.emoji) : Json(nullptr);
    has_avatar = types::find_avatar(config.effective_user_avatars_dir(), types::avatar_id(user.name)).has_value();
    break;
  }
  const std::string id = who.user_id.to_string();
  Json out = Json::object();
  out["name"] = who.name;
  out["user_id"] = id;
  out["role"] = types::role_name(who.role);
  // The root identity has no per-user principal, so it reads null; other callers get "user:"
  // followed by their id.
  out["principal"] = who.user_id == root_user_id() ? Json(nullptr) : Json("user:" + id);
  out["groups"] = sorted_array(groups);
  out["idp_groups"] = sorted_array(asserted);
  out["roles"] = sorted_array(roles);
  out["emoji"] = std::move(emoji);
  out["has_avatar"] = has_avatar;
  return out;
}

Json effective_permissions_json(const kernel::EffectivePermissions& permissions) {
  Json out = Json::object();
  out["user_id"] = permissions.user_id.to_string();
  out["name"] = permissions.name;
  out["role"] = types::role_name(permissions.role);
  out["tool_policy"] = record_or_null(permissions.tool_policy);
  out["tool_categories"] = record_or_null(permissions.tool_categories);
  out["memory_access"] = record_or_null(permissions.memory_access);
  out["budget"] = record_or_null(permissions.budget);
  out["channel_tool_rules"] = serde::to_json_value(permissions.channel_tool_rules);
  out["channel_bindings"] = serde::to_json_value(permissions.channel_bindings);
  return out;
}

HttpResponse whoami(const AppState& state, const HttpRequest& request) {
  // No identity-provider sign-in asserts groups for a request yet.
  const std::set<std::string> idp_groups;
  // With the empty set above, "idp_groups" in this answer is an empty array and the groups come
  // from the configuration alone.
  const Json body = whoami_view(*state.kernel->config_ref(), request.user, idp_groups);
  return json_response(body);
}

HttpResponse effective_permissions_route(const AppState& state, const HttpRequest& request) {
  if (auto refusal = require_admin(state, request.user, "authz/effective")) return std::move(*refusal);
  const std::string text = percent_decode(request.param("user_id").value_or(""));
  // Text that parses as a UserId is taken as the id itself; anything else is treated as a name and
  // its id derived from it. Both spellings therefore reach the same lookup, and authz_check below
  // follows the same rule.
  const auto parsed = types::UserId::parse(text);
  const types::UserId id = parsed ? *parsed : types::UserId::from_name(text);
  const auto& approvals = state.kernel->ports().approvals;
  const auto permissions = approvals ? approvals->user_effective_permissions(id) : std::nullopt;
  if (!permissions) {
    return to_response(ApiErrorResponse::not_found("no user matches '" + text +
                                                   "' (try a configured name or canonical UUID)"));
  }
  return json_response(effective_permissions_json(*permissions));
}

HttpResponse authz_check(const AppState& state, const HttpRequest& request) {
  // The query is read before the guard, so a malformed one is never audited.
  const auto query = QueryString::parse(request.query);
  if (!query) return plain_bad_request(query.error());
  const auto user = query->text("user");
  const auto action = query->text("action");
  if (!user) return plain_bad_request("Failed to deserialize query string: missing field `user`");
  if (!action) return plain_bad_request("Failed to deserialize query string: missing field `action`");
  const std::optional<std::string> channel = query->text("channel");
  if (auto refusal = require_admin(state, request.user, "authz/check")) return std::move(*refusal);
  const auto parsed = types::UserId::parse(*user);
  const types::UserId id = parsed ? *parsed : types::UserId::from_name(*user);
  const auto& approvals = state.kernel->ports().approvals;
  // The membership test and the decision use this one snapshot, so a user found here can't vanish
  // before the decision is made.
  const auto snapshot = approvals ? approvals->user_auth_snapshot() : nullptr;
  if (!snapshot || !snapshot->users.contains(id)) {
    return to_response(ApiErrorResponse::not_found("no user matches '" + *user +
                                                   "' (try a configured name or canonical UUID)"));
  }
  const auto decision = kernel::resolve_decision_for_snapshot(*snapshot, id, *action, channel);
  using Kind = runtime::handle::UserToolDecision::Kind;
  const bool allowed = decision.kind == Kind::Allow;
  Json out = Json::object();
  out["user"] = *user;
  out["action"] = *action;
  out["channel"] = channel ? Json(*channel) : Json(nullptr);
  // Only Allow and Deny are named; any other kind reads "needs_approval", and `allowed` is then
  // false as well.
  out["decision"] = allowed ? "allow" : decision.kind == Kind::Deny ? "deny" : "needs_approval";
  out["allowed"] = allowed;
  out["reason"] = allowed ? Json(nullptr) : Json(decision.reason);
  out["scope"] = "user_policy_only";
  return json_response(out);
}

void register_authz_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  // The handler holds its own shared_ptr copy, which keeps the state alive for as long as the
  // table keeps the route.
  table.add("/authz/whoami", Method::Get, [state](HttpRequest& request) { return whoami(*state, request); });
  table.add("/authz/check", Method::Get, [state](HttpRequest& request) { return authz_check(*state, request); });
  table.add("/authz/effective/{user_id}", Method::Get,
            [state](HttpRequest& request) { return effective_permissions_route(*state, request); });
}

}  // namespace corvexa::api::routes::auth
