/*
 * Lists, stores and deletes the allowlisted secrets of the credential vault, answering with key
 * names and states instead of values. Registration binds each handler to the vault and audit
 * ports; the handlers keep no state of their own. A write or delete passes the owner check, then
 * the allowlist, and then reaches the vault; it is audited after the vault has accepted it. Every
 * successful answer names the key's source, looked up afresh through resolve_key, so a variable in
 * the process environment still shows there after the vault entry has changed.
 */
#include "api/routes/auth/vault_routes.h"

#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "api/auth/api_user.h"
#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/routes/radur/radur_helpers.h"
#include "api/server/api_files.h"
#include "core/env.h"
#include "core/json.h"
#include "core/log.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "kernel/api/audit_port.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/vault_port.h"
#include "types/identity/user_role.h"

namespace corvexa::api::routes::auth {

// The body of a write; any other key is refused.
struct VaultSetRequest {
  // Held as the client sent it; vault_put_key does the trimming, so the size and emptiness checks
  // there apply to the trimmed text.
  std::string value;
};

constexpr auto serde_describe(serde::Tag<VaultSetRequest>) {
  return serde::record<VaultSetRequest>(
             "VaultSetRequest",
             serde::field("value", &VaultSetRequest::value)
                 .describe("The secret to store. Surrounding whitespace is trimmed \u2014 a token pasted with a "
                           "trailing newline is the common case and would otherwise be sent in an `Authorization` "
                           "header verbatim."))
      .deny_unknown_keys();
}

namespace {

// The ports the vault routes use.
struct VaultKernel {
  kernel::VaultPort& vault;
  kernel::AuditPort& audit;
};

// The only keys these routes list, write or delete; matched exactly.
constexpr std::array<std::string_view, 1> kWritableVaultKeys = {"GITHUB_TOKEN"};
// Counted in bytes after trimming: 8192 bytes are accepted, 8193 are refused.
constexpr std::size_t kVaultValueMaxBytes = 8192;

bool writable(std::string_view key) {
  for (std::string_view k : kWritableVaultKeys) {
    if (k == key) return true;
  }
  return false;
}

// An anonymous caller yields nullopt, so the audit entry is written without a user id.
std::optional<core::Uuid> user_of(const std::optional<AuthenticatedApiUser>& caller) {
  return caller ? std::optional<core::Uuid>(caller->user_id.uuid()) : std::nullopt;
}

// The detail is stored as given, so callers must build it from key names and roles and leave the
// secret value out.
void audit(const VaultKernel& kernel, memory::AuditAction action, std::string detail, std::string_view outcome,
           const std::optional<AuthenticatedApiUser>& caller) {
  kernel.audit.record_audit("system", action, std::move(detail), std::string(outcome), user_of(caller), "api");
}

// The returned view outlives the local pair because resolve_key takes its source names from string
// literals; a source built at run time would dangle here.
std::string_view key_source(const VaultKernel& kernel, std::string_view key) {
  const auto resolved = resolve_key(kernel.vault, key);
  return resolved ? resolved->second : std::string_view("unset");
}

// Looks at the vault alone and treats a blank stored value as absent, as resolve_key does. A key
// supplied just by the environment is therefore listed with "set" false and "source"
// "environment".
bool vault_holds(const VaultKernel& kernel, std::string_view key) {
  const auto stored = kernel.vault.vault_get(key);
  return stored && !core::is_blank(*stored);
}

// Returns nullopt to let the owner through, otherwise the finished refusal, which the handler must
// return at once. A known caller with another role is told it is forbidden, a caller without
// identity that it is unauthorized; both are audited before the answer is built.
std::optional<HttpResponse> require_owner(const VaultKernel& kernel, const std::optional<AuthenticatedApiUser>& caller) {
  if (caller && caller->role == types::UserRole::Owner) return std::nullopt;
  if (caller) {
    audit(kernel, memory::AuditAction::PermissionDenied,
          "vault endpoint denied for role " + std::string(types::role_name(caller->role)), "denied", caller);
    return to_response(ApiErrorResponse::forbidden("Owner role required for vault access"));
  }
  audit(kernel, memory::AuditAction::PermissionDenied, "vault endpoint denied for anonymous caller", "denied", caller);
  return to_response(ApiErrorResponse::unauthorized("Owner credential required for vault access"));
}

// Answers "not found" and lists the writable keys. The refused name goes into both the audit entry
// and the answer.
HttpResponse not_a_writable_key(const VaultKernel& kernel, std::string_view key,
                                const std::optional<AuthenticatedApiUser>& caller) {
  audit(kernel, memory::AuditAction::PermissionDenied,
        "vault write rejected for key outside the allowlist: " + std::string(key), "denied", caller);
  return to_response(ApiErrorResponse::not_found(fmt::format(
      "'{}' is not a vault key this API may write; writable keys: {}", key, fmt::join(kWritableVaultKeys, ", "))));
}

// Starts from the internal error and overrides its status with 503, so a failing vault reads as a
// temporary outage.
HttpResponse vault_unavailable(std::string_view error) {
  return to_response(ApiErrorResponse::internal("Vault unavailable: " + std::string(error)).with_status(503));
}

Json key_answer(std::string_view key, bool set) {
  Json out = Json::object();
  out["key"] = std::string(key);
  out["set"] = set;
  return out;
}

HttpResponse vault_list_keys(const VaultKernel& kernel, const HttpRequest& request) {
  if (auto refused = require_owner(kernel, request.user)) return std::move(*refused);
  Json keys = Json::array();
  // Rows follow the order of the allowlist, and a key without a value still gets its row.
  for (std::string_view key : kWritableVaultKeys) {
    Json row = key_answer(key, vault_holds(kernel, key));
    row["source"] = std::string(key_source(kernel, key));
    keys.push_back(std::move(row));
  }
  return json_response(Json{{"keys", std::move(keys)}});
}

HttpResponse vault_put_key(const VaultKernel& kernel, const HttpRequest& request) {
  // Decoding comes before the owner check, so a malformed body gets its parse error whoever sent
  // it, and no denial is audited for it.
  auto body = read_json_body<VaultSetRequest>(request);
  if (!body) return std::move(body.error());
  if (auto refused = require_owner(kernel, request.user)) return std::move(*refused);
  // Decoded before the allowlist check, so "GITHUB%5FTOKEN" is accepted as "GITHUB_TOKEN". A
  // missing parameter becomes an empty key, which the allowlist refuses.
  const std::string key = percent_decode(request.param("key").value_or(""));
  if (!writable(key)) return not_a_writable_key(kernel, key, request.user);
  // A view into the body, which must stay alive and unchanged until vault_set has returned.
  const std::string_view value = core::trim_white_space(body->value);
  // Whitespace alone ends up here too. Stored, it would count as unset in every lookup although
  // the write had reported success.
  if (value.empty()) {
    return to_response(ApiErrorResponse::bad_request(
        fmt::format("secret value for '{}' must not be empty; use DELETE to clear it", key)));
  }
  if (value.size() > kVaultValueMaxBytes) {
    return to_response(ApiErrorResponse::bad_request(
        fmt::format("secret value for '{}' exceeds {} bytes", key, kVaultValueMaxBytes)));
  }
  if (auto written = kernel.vault.vault_set(key, value); !written) {
    const std::string error = written.error().display();
    core::log::event(core::log::Level::Error, "vault write failed", {{"key", key}, {"error", error}});
    return vault_unavailable(error);
  }
  audit(kernel, memory::AuditAction::ConfigChange, fmt::format("vault key {} set", key), "ok", request.user);
  Json out = key_answer(key, true);
  // With the variable also set in the environment, this answers "set" true and "source"
  // "environment": the new value is stored but not the one in use.
  out["source"] = std::string(key_source(kernel, key));
  return json_response(out);
}

HttpResponse vault_delete_key(const VaultKernel& kernel, const HttpRequest& request) {
  if (auto refused = require_owner(kernel, request.user)) return std::move(*refused);
  const std::string key = percent_decode(request.param("key").value_or(""));
  if (!writable(key)) return not_a_writable_key(kernel, key, request.user);
  auto removed = kernel.vault.vault_remove(key);
  if (!removed) {
    const std::string error = removed.error().display();
    core::log::event(core::log::Level::Error, "vault delete failed", {{"key", key}, {"error", error}});
    return vault_unavailable(error);
  }
  // Deleting a key that was not stored still succeeds, with "removed" false, and leaves no audit
  // entry because nothing changed.
  if (*removed) {
    audit(kernel, memory::AuditAction::ConfigChange, fmt::format("vault key {} removed", key), "ok", request.user);
  }
  Json out = key_answer(key, false);
  out["removed"] = *removed;
  out["source"] = std::string(key_source(kernel, key));
  return json_response(out);
}

}  // namespace

// A blank environment value does not hide the vault: with the variable set to two spaces, the
// stored value is used and the source is "vault".
std::optional<std::pair<std::string, std::string_view>> resolve_key(kernel::VaultPort& vault, std::string_view key) {
  if (auto from_env = core::env_get(key); from_env && !core::is_blank(*from_env)) {
    return std::pair<std::string, std::string_view>{std::move(*from_env), "environment"};
  }
  if (auto stored = vault.vault_get(key); stored && !core::is_blank(*stored)) {
    return std::pair<std::string, std::string_view>{std::move(*stored), "vault"};
  }
  return std::nullopt;
}

void register_vault_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  // Each handler takes the vault and the audit trail.
  const auto served = [&state](auto handler) {
    // The two member pointers stand in the field order of VaultKernel; keep both lists in step
    // when adding a port.
    return radur::with_port_group<VaultKernel>(state, handler, &kernel::KernelPorts::vault, &kernel::KernelPorts::audit);
  };
  table.add("/vault/keys", Method::Get, served(vault_list_keys));
  table.add("/vault/keys/{key}", Method::Put, served(vault_put_key));
  table.add("/vault/keys/{key}", Method::Delete, served(vault_delete_key));
}

}  // namespace corvexa::api::routes::auth
