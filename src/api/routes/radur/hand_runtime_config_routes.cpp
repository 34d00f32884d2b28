/*
 * Answers PATCH and DELETE on the runtime override of a hand-managed agent. Both handlers resolve
 * the path through hand_radur, which yields either the agent id with its hand port or a finished
 * error response. They then make one call on that port and pass a kernel failure to hand_failure
 * for its status code. PATCH reads the body before it looks at the path, so a malformed body is
 * answered even when the agent does not exist.
 */
#include "api/routes/radur/hand_runtime_config_routes.h"

#include <string>

#include "api/http/json_body.h"
#include "api/routes/radur/radur_config_patch_routes.h"
#include "api/routes/radur/radur_helpers.h"
#include "core/log.h"
#include "core/text.h"
#include "kernel/api/hand_port.h"
#include "kernel/api/kernel_api.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/radur_lookup_port.h"

namespace corvexa::api::routes::radur {

namespace {

using types::CorvexaError;

// The trimmed text, or none for a missing, null or blank one.
std::optional<std::string> trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string out(core::trim_white_space(*text));
  if (out.empty()) return std::nullopt;
  return out;
}

// Missing or null leaves the stored value; blank clears it; else the
// trimmed text.
types::OverrideText nullable(const std::optional<std::string>& text) {
  // Three outcomes must stay apart: null gives the empty result (leave), "  " gives a set result
  // holding no text (clear), and " MY_KEY " gives "MY_KEY".
  if (!text) return {};
  std::string out(core::trim_white_space(*text));
  // The inner optional is spelled out because a bare {} would mean "leave", as in the first
  // return, and the stored value would never be cleared.
  if (out.empty()) return {std::optional<std::string>{}};
  return {std::optional<std::string>{std::move(out)}};
}

// How a hand kernel failure is answered: the owner missing 404, the role
// missing 409, every other failure 500 (logged, not shown).
HttpResponse hand_failure(const kernel::KernelError& error) {
  if (const auto* core_error = error.corvexa()) {
    if (core_error->kind() == CorvexaError::Kind::RadurNotFound) return plain_error(404, error.display());
    // The missing role has no kind of its own here and is recognised by the start of an Internal
    // message. If the kernel's wording changes, this case falls through to the 500 below.
    if (core_error->kind() == CorvexaError::Kind::Internal && core_error->message().starts_with("Hand role not found")) {
      return plain_error(409, error.display());
    }
  }
  core::log::event(core::log::Level::Error, "Hand runtime override failed", {{"error", error.display()}});
  return plain_error(500, "Internal server error");
}

// The agent the path names when a hand manages it, and the hand port.
std::expected<std::pair<types::RadurId, std::shared_ptr<kernel::HandPort>>, HttpResponse> hand_radur(
    const AppState& state, const HttpRequest& request) {
  auto id = types::RadurId::parse(request.param("id").value_or(""));
  if (!id) return std::unexpected(plain_error(400, "invalid agent id"));
  const auto& ports = ports_of(state);
  // Both ports are needed: agents for the lookup, messaging to reach the hand port.
  if (!ports.agents || !ports.messaging) return std::unexpected(kernel_unavailable());
  const auto entry = ports.agents->radur_entry(*id);
  if (!entry) return std::unexpected(plain_error(404, "radur not found"));
  // Checked after the lookup, so an unknown agent gets 404 and a known agent without a hand gets
  // 400.
  if (!entry->is_hand) return std::unexpected(plain_error(400, "radur is not managed by a hand"));
  auto port = kernel::hand_port_of(*ports.messaging);
  if (!port) return std::unexpected(kernel_unavailable());
  return std::pair{*id, std::move(port)};
}

HttpResponse patch_hand_runtime_config(const AppState& state, HttpRequest& request) {
  auto body = read_json_body<PatchRadurConfigRequest>(request);
  if (!body) return std::move(body.error());
  auto target = hand_radur(state, request);
  if (!target) return std::move(target.error());
  types::HandRadurRuntimeOverride change;
  // For model and provider a blank text counts as absent, so this route cannot clear them; the key
  // variable and base URL go through nullable and can be cleared.
  change.model = trimmed(body->model);
  change.provider = trimmed(body->provider);
  change.api_key_env = nullable(body->api_key_env);
  change.base_url = nullable(body->base_url);
  change.max_tokens = body->max_tokens;
  change.temperature = body->temperature;
  change.web_search_augmentation = body->web_search_augmentation;
  if (auto done = target->second->update_hand_radur_runtime_override(target->first, std::move(change)); !done) {
    return hand_failure(done.error());
  }
  Json answer = Json::object();
  answer["status"] = "ok";
  // Echoes the id as the path spelled it, not as the parsed id would print.
  answer["radur_id"] = request.param("id").value_or("");
  return json_response(answer);
}

HttpResponse delete_hand_runtime_config(const AppState& state, HttpRequest& request) {
  auto target = hand_radur(state, request);
  if (!target) return std::move(target.error());
  if (auto done = target->second->clear_hand_radur_runtime_override(target->first); !done) {
    return hand_failure(done.error());
  }
  HttpResponse response;
  response.status = 204;
  return response;
}

}  // namespace

void register_hand_runtime_config_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  // The lambdas hold the shared pointer by value, which keeps the state alive as long as the table
  // keeps the handlers.
  table.add("/agents/{id}/hand-runtime-config", Method::Patch,
            [state](HttpRequest& request) { return patch_hand_runtime_config(*state, request); });
  table.add("/agents/{id}/hand-runtime-config", Method::Delete,
            [state](HttpRequest& request) { return delete_hand_runtime_config(*state, request); });
}

}  // namespace corvexa::api::routes::radur
