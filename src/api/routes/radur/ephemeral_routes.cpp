#include "api/routes/radur/ephemeral_routes.h"

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/routes/radur/radur_helpers.h"
#include "core/json.h"
#include "core/text.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/radur_lifecycle_port.h"
#include "kernel/api/radur_lookup_port.h"
#include "types/identity/ephemeral.h"

namespace corvexa::api::routes::radur {

namespace {

using types::l10n::ErrorTranslator;

constexpr std::string_view kDefaultLabel = "worker";

// The parent an id or an exact name refers to; none when there is no such
// agent.
std::optional<types::RadurId> resolve_parent(kernel::RadurLookupPort& agents, std::string_view reference) {
  if (auto id = types::RadurId::parse(reference)) return *id;
  for (const auto& entry : agents.radur_entries()) {
    if (entry->name == reference) return entry->id;
  }
  return std::nullopt;
}

Json result_body(const types::EphemeralSpawnResult& result) {
  Json body = Json::object();
  body["name"] = result.name;
  body["response"] = result.response;
  body["iterations"] = result.iterations;
  if (result.cost_usd) body["cost_usd"] = *result.cost_usd;
  body["tools"] = result.tools;
  return body;
}

}  // namespace

std::string ephemeral_label(const SpawnEphemeralRequest& request) {
  if (request.label) {
    std::string trimmed(core::trim_white_space(*request.label));
    if (!trimmed.empty()) return trimmed;
  }
  if (request.radur_type) return *request.radur_type;
  return std::string(kDefaultLabel);
}

HttpResponse spawn_ephemeral_radur(const AppState& state, HttpRequest& request) {
  auto body = read_json_body<SpawnEphemeralRequest>(request);
  if (!body) return std::move(body.error());
  const auto& ports = ports_of(state);
  if (!ports.agents || !ports.lifecycle) return kernel_unavailable();
  const ErrorTranslator translator(request.language);
  const auto parent = resolve_parent(*ports.agents, body->parent);
  if (!parent) return radur_not_found(translator);
  const auto entry = ports.agents->radur_entry(*parent);
  if (!entry || !can_access_radur(*entry, request.user)) return radur_not_found(translator);

  auto spawn = types::EphemeralSpawnRequest::create(*parent, ephemeral_label(*body), std::move(body->message));
  spawn.radur_type = std::move(body->radur_type);
  spawn.system_prompt = std::move(body->system_prompt);
  spawn.tools = std::move(body->tools);
  spawn.max_iterations = body->max_iterations;
  // Only the two names: no key variable or endpoint can be chosen here.
  if (body->provider || body->model) spawn.model_override = types::EphemeralModelOverride{body->provider, body->model};

  auto result = ports.lifecycle->spawn_ephemeral(std::move(spawn));
  if (!result) {
    if (const auto* error = result.error().corvexa()) return to_response(from_corvexa_error(*error));
    return to_response(internal_scrub_text(result.error().display()));
  }
  return json_response(result_body(*result));
}

void register_ephemeral_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  table.add("/agents/spawn-ephemeral", Method::Post,
            [state](HttpRequest& request) { return spawn_ephemeral_radur(*state, request); });
}

}  // namespace corvexa::api::routes::radur
