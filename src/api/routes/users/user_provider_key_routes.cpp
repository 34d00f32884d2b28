/*
 * Answers the requests that list, store and remove a user's provider keys. Each handler turns the
 * user name in the path into a UserId by way of the current configuration, then works on the vault
 * port with that id. The two writing handlers also pass the provider through validate_provider and
 * record an audit entry, but only once the vault call has succeeded. The handlers keep no state of
 * their own; what they share is reached through AppState.
 */
#include "api/routes/users/user_provider_key_routes.h"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/routes/users/user_records.h"
#include "core/text.h"
#include "kernel/api/audit_port.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/vault_port.h"
#include "kernel/vault/user_provider_keys.h"
#include "llm/openai/provider_table.h"
#include "types/identity/ids.h"

namespace corvexa::api::routes::users {
namespace {

// The id of the configured user named `name` exactly; none when no row is.
std::optional<types::UserId> resolve_user_id_by_name(const AppState& state, std::string_view name) {
  // The id is computed from the name rather than read from the row, so this scan is what
  // establishes that the name is configured.
  const auto config = state.kernel->config_ref();
  for (const auto& user : config->users) {
    if (user.name == name) return types::UserId::from_name(user.name);
  }
  return std::nullopt;
}

std::string actor_name(const HttpRequest& request) { return request.user ? request.user->name : std::string("system"); }

void audit(const AppState& state, const HttpRequest& request, std::string detail) {
  // Without an audit port the entry is dropped and the request still succeeds.
  if (const auto& port = state.kernel->ports().audit) {
    port->record_audit("system", memory::AuditAction::ConfigChange, std::move(detail), "completed", actor_of(request),
                       "api");
  }
}

HttpResponse list_user_provider_keys(const AppState& state, const HttpRequest& request) {
  const std::string name = path_name(request, "name");
  const auto user = resolve_user_id_by_name(state, name);
  if (!user) return err_response(404, fmt::format("user '{}' not found", name));
  // An unavailable vault holds no keys.
  const auto& vault = state.kernel->ports().vault;
  const std::vector<std::string> providers =
      vault ? kernel::list_user_provider_keys(*vault, *user) : std::vector<std::string>{};
  return json_response(Json{{"providers", providers}});
}

// The first failing check decides the answer: body, then provider, then blank key, then user, then
// vault. An unknown provider for an unknown user thus gives 400, not 404.
HttpResponse set_user_provider_key(const AppState& state, const HttpRequest& request) {
  auto tree = read_json_tree(request);
  if (!tree) return std::move(tree.error());
  // A body that is not an object ends up as end() too, so it gets the same refusal as a missing
  // key. The test for end() must stay ahead of is_string(), which dereferences the iterator.
  const auto key = tree->is_object() ? tree->find("api_key") : tree->end();
  if (key == tree->end() || !key->is_string()) return json_shape_refusal("missing field `api_key`");
  const std::string name = path_name(request, "name");
  auto provider = validate_provider(path_name(request, "provider"));
  if (!provider) return err_response(400, provider.error());
  const std::string api_key = key->get<std::string>();
  // The trim serves this test only; the vault receives the text as it came.
  if (core::trim_white_space(api_key).empty()) return err_response(400, "api_key must not be empty");
  const auto user = resolve_user_id_by_name(state, name);
  if (!user) return err_response(404, fmt::format("user '{}' not found", name));
  const auto& vault = state.kernel->ports().vault;
  if (!vault) return to_response(internal_scrub_text("the credential vault is not available"));
  if (auto stored = kernel::set_user_provider_key(*vault, *user, *provider, api_key); !stored) {
    return to_response(internal_scrub(stored.error()));
  }
  // The detail names the provider, the caller and the user, and must never include `api_key`.
  audit(state, request, fmt::format("provider key '{}' set by {} for user {}", *provider, actor_name(request), name));
  return json_response(Json{{"status", "ok"}, {"provider", *provider}});
}

// Removing a key that is not there still counts as success: the answer carries "removed": false
// and the audit entry says "existed: false".
HttpResponse delete_user_provider_key(const AppState& state, const HttpRequest& request) {
  auto provider = validate_provider(path_name(request, "provider"));
  if (!provider) return err_response(400, provider.error());
  const std::string name = path_name(request, "name");
  const auto user = resolve_user_id_by_name(state, name);
  if (!user) return err_response(404, fmt::format("user '{}' not found", name));
  const auto& vault = state.kernel->ports().vault;
  if (!vault) return to_response(internal_scrub_text("the credential vault is not available"));
  auto removed = kernel::remove_user_provider_key(*vault, *user, *provider);
  if (!removed) return to_response(internal_scrub(removed.error()));
  audit(state, request,
        fmt::format("provider key '{}' removed by {} for user {} (existed: {})", *provider, actor_name(request), name,
                    *removed ? "true" : "false"));
  return json_response(Json{{"status", "ok"}, {"provider", *provider}, {"removed", *removed}});
}

}  // namespace

std::expected<std::string, std::string> validate_provider(std::string_view provider) {
  const std::string_view trimmed = core::trim_white_space(provider);
  if (trimmed.empty()) return std::unexpected(std::string("provider must not be empty"));
  // The provider is one segment of the vault entry's name, where '/' is the separator.
  // Percent-decoding can bring one in: "a%2Fb" in the path arrives here as "a/b".
  if (trimmed.find('/') != std::string_view::npos) return std::unexpected(std::string("provider must not contain '/'"));
  for (const auto& entry : llm::openai::provider_table()) {
    // Table entries marked skip_detection are refused with the same message as ids that are not in
    // the table.
    if (!entry.skip_detection && entry.id == trimmed) return std::string(trimmed);
  }
  return std::unexpected(
      fmt::format("unknown provider '{}' \u2014 expected one of the registered LLM providers", trimmed));
}

void register_user_provider_key_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  const auto add = [&](std::string_view path, Method method, HttpResponse (*handler)(const AppState&, const HttpRequest&)) {
    // Copies the shared pointer into each handler, so AppState lives as long as the handlers do;
    // capturing by reference would leave them with a dangling one after registration.
    table.add(path, method, [state, handler](HttpRequest& request) { return handler(*state, request); });
  };
  add("/users/{name}/provider-keys", Method::Get, list_user_provider_keys);
  add("/users/{name}/provider-keys/{provider}", Method::Put, set_user_provider_key);
  add("/users/{name}/provider-keys/{provider}", Method::Delete, delete_user_provider_key);
}

}  // namespace corvexa::api::routes::users
