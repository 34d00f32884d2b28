#include "api/routes/system/memory_guard.h"

#include <string>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/routes/radur/radur_helpers.h"
#include "core/log.h"
#include "kernel/api/proactive_memory_port.h"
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

MemoryRouteError MemoryRouteError::from(const types::CorvexaError& error) {
  using K = types::CorvexaError::Kind;
  switch (error.kind()) {
    case K::InvalidInput: return {Kind::BadRequest, error.display()};
    case K::RadurNotFound:
    case K::SessionNotFound: return {Kind::NotFound, error.display()};
    case K::CapabilityDenied:
    case K::AuthDenied: return {Kind::Forbidden, error.display()};
    case K::QuotaExceeded: return {Kind::TooManyRequests, error.display()};
    default: break;
  }
  return {Kind::Internal, error.display()};
}

HttpResponse MemoryRouteError::into_response() const {
  switch (kind) {
    case Kind::BadRequest: return radur::plain_error(400, text);
    case Kind::NotFound: return radur::plain_error(404, text);
    case Kind::Forbidden: return radur::plain_error(403, text);
    case Kind::TooManyRequests: return radur::plain_error(429, text);
    case Kind::Internal: break;
  }
  core::log::event(core::log::Level::Error, "Memory operation failed: " + text);
  return radur::plain_error(500, "Internal server error");
}

std::expected<std::shared_ptr<const memory::ProactiveMemoryStore>, HttpResponse> get_pm_store(const AppState& state) {
  const auto& ports = radur::ports_of(state);
  auto store = ports.proactive_memory ? ports.proactive_memory->proactive_memory_store() : nullptr;
  if (!store) return std::unexpected(to_response(ApiErrorResponse::internal("Proactive memory is not enabled")));
  return store;
}

std::expected<std::optional<types::MemoryLevel>, HttpResponse> parse_memory_level_filter(
    const std::optional<std::string>& level) {
  if (!level) return std::optional<types::MemoryLevel>();
  if (*level == "user") return types::MemoryLevel::User;
  if (*level == "session") return types::MemoryLevel::Session;
  if (*level == "radur") return types::MemoryLevel::Radur;
  return std::unexpected(
      to_response(ApiErrorResponse::bad_request("Invalid memory level; expected user, session, or agent")));
}

namespace {

std::expected<std::uint64_t, HttpResponse> number_or(const QueryString& query, std::string_view key,
                                                     std::uint64_t fallback) {
  auto value = query.u64(key);
  if (!value) return std::unexpected(plain_bad_request(std::move(value.error())));
  return value->value_or(fallback);
}

}  // namespace

std::expected<MemoryListQuery, HttpResponse> MemoryListQuery::read(const HttpRequest& request) {
  auto query = QueryString::parse(request.query);
  if (!query) return std::unexpected(plain_bad_request(std::move(query.error())));
  MemoryListQuery out;
  out.category = query->text("category");
  out.level = query->text("level");
  auto offset = number_or(*query, "offset", 0);
  if (!offset) return std::unexpected(std::move(offset.error()));
  auto limit = number_or(*query, "limit", 10);
  if (!limit) return std::unexpected(std::move(limit.error()));
  out.offset = *offset;
  out.limit = *limit;
  return out;
}

std::expected<MemorySearchQuery, HttpResponse> MemorySearchQuery::read(const HttpRequest& request) {
  auto query = QueryString::parse(request.query);
  if (!query) return std::unexpected(plain_bad_request(std::move(query.error())));
  MemorySearchQuery out;
  auto q = query->text("q");
  if (!q) return std::unexpected(plain_bad_request("Failed to deserialize query string: missing field `q`"));
  out.q = std::move(*q);
  out.level = query->text("level");
  auto limit = number_or(*query, "limit", 10);
  if (!limit) return std::unexpected(std::move(limit.error()));
  out.limit = *limit;
  return out;
}

HttpResponse memory_failure(const AppState& state, const std::optional<AuthenticatedApiUser>& caller,
                            const types::CorvexaError& error) {
  if (error.kind() == types::CorvexaError::Kind::AuthDenied) return auth_denied_for(state, caller, error.text());
  return MemoryRouteError::from(error).into_response();
}

}  // namespace corvexa::api::routes::system
