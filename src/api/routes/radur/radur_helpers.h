#pragma once

// The helpers the agent and message routes share: how a kernel failure looks
// to the client, the plain {"error","code","type"} body, who may see an
// agent, who sent an HTTP message, and the kernel ports of a request.
// Plain functions without state; callable from any thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/auth/api_user.h"
#include "api/http/message.h"
#include "api/server/app_state.h"
#include "api/types/message_records.h"
#include "core/json.h"
#include "kernel/api/kernel_api.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/radur_lookup_port.h"
#include "types/identity/radur_entry.h"
#include "types/l10n/error_translator.h"

namespace corvexa::api::routes::radur {

// 404 for an unknown agent, session or resource, 409 for a taken agent name,
// 400 for invalid input, 500 for everything else (Conflict and the kernel's
// own failures included).
std::uint16_t kernel_err_to_status(const kernel::KernelError& error);

// The text a route answers `error` with under `status`: the generic text with
// the error in it for any status but 500; for 500 the error is logged and the
// client gets the internal-error text only.
std::string kernel_err_body(std::uint16_t status, const kernel::KernelError& error,
                            const types::l10n::ErrorTranslator& translator);

// `status` with the compact body {"error": message, "code": code, "type": code}.
HttpResponse json_error(std::uint16_t status, std::string_view code, std::string_view message);

// A plain JSON body {"error": message} under `status`.
HttpResponse plain_error(std::uint16_t status, std::string_view message);

// A plain JSON body under `status` whose "error" is the translated
// "api-error-generic" text with `text` as its argument.
HttpResponse generic_error(std::uint16_t status, std::string_view text, const types::l10n::ErrorTranslator& translator);

// Whether `caller` may see the agent: viewers and users only agents whose
// manifest author is their own name; admins, owners and requests without a
// user all agents.
bool can_access_radur(const types::RadurEntry& entry, const std::optional<AuthenticatedApiUser>& caller);

// The channel name made safe for a session key: ASCII letters lower-cased,
// digits, "-" and "_" kept, everything else dropped, at most 64 characters;
// "api" when nothing is left.
std::string sanitize_channel_name(std::string_view channel);

// Who sent an HTTP message. Without "sender_id": none for an anonymous or
// built-in root caller, else the dashboard user on channel "webui" (in the
// agent's own session). With "sender_id": that sender on the sanitised
// channel, except that a viewer or user caller is recorded as themselves on
// channel "api" (no channel identity binds a sender to them yet).
std::optional<kernel::SenderContext> request_sender_context(const MessageRequest& request,
                                                            const std::optional<AuthenticatedApiUser>& caller);

// The manifest's version token: 64 lower-case hex digits of the SHA-256 of
// its JSON form written compactly with the keys of every object sorted, the
// top-level "exec_policy_inherited" left out.
std::string manifest_version(const types::RadurManifest& manifest);

// The agent a request names and the kernel ports to reach it. `ports` is
// never null and lives as long as the server; its agent lookup port is
// present (a kernel serves every port or none; a test's stand-in fills the
// ports the routes under test use).
struct RadurTarget {
  types::RadurId id;
  std::string id_text;  // the path segment exactly as sent
  const kernel::KernelPorts* ports = nullptr;
};

// 503 "service_unavailable" in the uniform body: the answer of a route that
// needs a kernel port when the server has none.
HttpResponse kernel_unavailable();

// {"source": <declaring file>} when the deployment's provisioning owns the
// agent named `name`, else null: the "provisioned" member of agent views.
Json provisioned_json(const AppState& state, std::string_view name);

// A refusal (423 "resource_provisioned") when the agent `radur` is owned by
// the deployment's provisioning; none for every other agent, an unknown one
// included (the route's own lookup reports it).
std::optional<HttpResponse> guard_provisioned_radur(const AppState& state, const types::RadurId& radur);

// The kernel's own (unbound) handle, whose role interfaces some routes call
// (the prompt store, the task board), or the 503 answer of a server without
// a kernel facade.
std::expected<kernel::KernelHandlePtr, HttpResponse> kernel_handle_of(const AppState& state);

// The server's kernel ports (never null: an empty bundle for a kernel that
// serves none).
inline const kernel::KernelPorts& ports_of(const AppState& state) { return state.kernel->ports(); }

// A route handler that runs `handler(port..., request)` with the ports
// `members` of the server's kernel, or answers kernel_unavailable when the
// server lacks one of them.
template <class Handler, class... Port>
auto with_ports(const std::shared_ptr<AppState>& state, Handler handler,
                std::shared_ptr<Port> kernel::KernelPorts::*... members) {
  return [state, handler, members...](HttpRequest& request) {
    const auto& ports = ports_of(*state);
    if ((!(ports.*members) || ...)) return kernel_unavailable();
    return handler(*(ports.*members)..., request);
  };
}

// with_ports, with the ports gathered into `Group{port...}` (an aggregate of
// references, in the order of `members`) before `handler(group, request)`
// runs: for the routes that need several ports at every step.
template <class Group, class Handler, class... Port>
auto with_port_group(const std::shared_ptr<AppState>& state, Handler handler,
                     std::shared_ptr<Port> kernel::KernelPorts::*... members) {
  return with_ports(
      state, [handler](Port&... ports, const HttpRequest& request) { return handler(Group{ports...}, request); },
      members...);
}

// How a route answers a bad agent id: the uniform body with the code
// "invalid_radur_id", or the plain {"error": text}.
enum class IdErrorForm { Uniform, Plain };

// The "id" path segment parsed as an agent id (else 400 in `form`) and the
// kernel ports (else 503).
std::expected<RadurTarget, HttpResponse> radur_target(const AppState& state, const HttpRequest& request,
                                                      const types::l10n::ErrorTranslator& translator,
                                                      IdErrorForm form = IdErrorForm::Uniform);

// 404 "radur_not_found" in the uniform body: the answer for a missing agent
// and for one the caller may not see alike.
HttpResponse radur_not_found(const types::l10n::ErrorTranslator& translator);

// The agent a request names and its registry entry.
struct AddressedRadur {
  RadurTarget target;
  std::shared_ptr<const types::RadurEntry> entry;
};

// radur_target, then the agent's entry: an agent the registry does not hold
// answers 404 in `form` ("radur_not_found" in the uniform body, or the plain
// {"error": text}).
std::expected<AddressedRadur, HttpResponse> addressed_radur(const AppState& state, const HttpRequest& request,
                                                            const types::l10n::ErrorTranslator& translator,
                                                            IdErrorForm form);

// 409 {"error": ...} when `expected` is given, not empty and not the
// manifest's version token; nothing otherwise.
std::optional<HttpResponse> stale_version(std::optional<std::string_view> expected,
                                          const types::RadurManifest& manifest,
                                          const types::l10n::ErrorTranslator& translator);

// Nothing when a bulk list of `length` entries may be processed; otherwise
// 400 {"error": "bulk array is empty"} or {"error": "bulk array size N
// exceeds maximum M"}.
std::optional<HttpResponse> validate_bulk_size(std::size_t length, std::size_t max);

// The "confirm" query value: true, false (also when absent), or nothing when
// it is not "true"/"false" or given twice.
std::optional<bool> confirm_flag(std::string_view query);

// The key and value of each non-empty "&"-separated pair of a query string,
// both percent-decoded, in order; a pair without "=" has an empty value.
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query);

// True for the built-in "root" identity of the authentication layer.
bool is_builtin_root(const AuthenticatedApiUser& user);

}  // namespace corvexa::api::routes::radur
