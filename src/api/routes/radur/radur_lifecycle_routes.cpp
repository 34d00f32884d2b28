/*
 * Deletes, stops, suspends, resumes, reloads and exports agents and sets their mode for HTTP
 * clients. Most handlers follow one path: radur_target yields the id and the ports, one port call
 * does the work, and its result is mapped to a JSON answer. Deletion puts a provisioning guard, a
 * hand-agent check and a confirmation before its call. The routes that change something pass their
 * answer through the dashboard snapshot refresh, while the manifest export does not.
 */
#include "api/routes/radur/radur_lifecycle_routes.h"
#include "api/routes/system/dashboard_snapshot.h"

#include <fmt/format.h>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/routes/radur/radur_helpers.h"
#include "api/types/message_records.h"
#include "core/json.h"
#include "core/log.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/radur_lifecycle_port.h"
#include "kernel/api/radur_lookup_port.h"
#include "types/l10n/error_translator.h"
#include "types/manifest/forms/radur_manifest_toml.h"

namespace corvexa::api::routes::radur {

namespace {

using types::l10n::ErrorTranslator;
using Level = core::log::Level;

}  // namespace

// Deleting is repeatable: an agent that is already gone answers "already-deleted" and not 404,
// even without "confirm=true". The order of the checks decides which refusal a client sees: bad
// query, bad id, provisioned, hand agent, then missing confirmation.
HttpResponse kill_radur(const AppState& state, HttpRequest& request) {
  const auto confirm = confirm_flag(request.query);
  if (!confirm) return to_response(ApiErrorResponse::make(400, "invalid_query", "Failed to deserialize query string"));
  const ErrorTranslator translator(request.language);
  auto target = radur_target(state, request, translator);
  if (!target) return std::move(target.error());
  // These are references into `target`, which has to stay in place until the function returns; the
  // lambda below uses them too.
  const types::RadurId& id = target->id;
  const std::string& id_text = target->id_text;
  const auto& ports = *target->ports;
  if (auto refused = guard_provisioned_radur(state, id)) return std::move(*refused);
  // Shared by the two places where the agent can turn out to be missing: the lookup, and the kill
  // itself.
  const auto already_deleted = [&] {
    HttpResponse response = json_response(Json{{"status", "already-deleted"}, {"radur_id", id_text}});
    response.radur_id = id.to_string();
    return response;
  };
  const auto entry = ports.agents->radur_entry(id);
  if (!entry) return already_deleted();
  // Comes before the confirmation check, so a client is not asked to confirm a deletion that would
  // be refused anyway.
  if (entry->is_hand) return to_response(ApiErrorResponse::make(409, "hand_radur_delete_denied", std::string(kHandDeleteDenied)));
  if (!*confirm) {
    return to_response(ApiErrorResponse::make(409, "delete_confirmation_required", std::string(kDeleteConfirmationRequired)));
  }
  // The "identity_purged" member of the answer below is a fixed true that mirrors this argument;
  // change them together.
  auto killed = ports.lifecycle->kill_radur_with_purge(id, /*purge_identity=*/true);
  if (!killed) {
    const auto* core_error = killed.error().corvexa();
    // The agent can disappear between the lookup above and this call. That leaves the client with
    // what it asked for, so it is not reported as a failure.
    if (core_error != nullptr && core_error->kind() == types::CorvexaError::Kind::RadurNotFound) {
      core::log::event(Level::Debug, fmt::format("kill_radur: agent {} vanished mid-flight; treating as already-deleted", id_text));
      return already_deleted();
    }
    // The kernel's full text is logged here, next to the id, because the response is built from
    // the scrubbed error.
    core::log::event(Level::Warn, fmt::format("kill_radur failed for {}: {}", id_text, killed.error().display()));
    HttpResponse response = to_response(internal_scrub(killed.error()).with_code("radur_kill_failed"));
    response.radur_id = id.to_string();
    return response;
  }
  HttpResponse response = json_response(Json{{"status", "killed"}, {"radur_id", id_text}, {"identity_purged", true}});
  // The response's own id field takes the parsed id in its to_string form, while the body echoes
  // the path segment as the client sent it.
  response.radur_id = id.to_string();
  return response;
}

HttpResponse get_radur_manifest_toml(const AppState& state, HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  auto target = radur_target(state, request, translator);
  if (!target) return std::move(target.error());
  const auto entry = target->ports->agents->radur_entry(target->id);
  // One answer for both cases, so a caller without access cannot tell from it that the agent
  // exists.
  if (!entry || !can_access_radur(*entry, request.user)) return radur_not_found(translator);
  auto text = types::manifest_to_toml_text(entry->manifest);
  if (!text) {
    core::log::event(Level::Error, "failed to serialize agent manifest to TOML", {{"error", text.error().display()}});
    return plain_error(500, translator.t_args("api-error-internal"));
  }
  HttpResponse response = make_response(200, std::move(*text), "application/toml");
  // HTTP wants an entity tag in quotes. The digest inside is the token stale_version compares,
  // taken from the manifest's JSON form and not from the TOML bytes, so a change in TOML layout
  // alone leaves it the same.
  response.headers.set("etag", "\"" + manifest_version(entry->manifest) + "\"");
  return response;
}

HttpResponse set_radur_mode(const AppState& state, HttpRequest& request) {
  auto body = read_json_body<SetModeRequest>(request);
  if (!body) return std::move(body.error());
  const ErrorTranslator translator(request.language);
  auto target = radur_target(state, request, translator);
  if (!target) return std::move(target.error());
  // No lookup comes first: a false result from the kernel is what reports an unknown agent.
  if (!target->ports->lifecycle->set_radur_mode(target->id, body->mode)) return radur_not_found(translator);
  HttpResponse response = json_response(
      Json{{"status", "updated"}, {"radur_id", target->id_text}, {"mode", serde::to_json_value(body->mode)}});
  response.radur_id = target->id.to_string();
  return response;
}

// Parses the id itself instead of using radur_target, so it needs just the lifecycle port and not
// the lookup port. A bad id gets the plain body, a missing port the uniform 503.
HttpResponse stop_radur(const AppState& state, HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  const auto id = types::RadurId::parse(request.param("id").value_or(""));
  if (!id) return plain_error(400, translator.t_args("api-error-agent-invalid-id"));
  const auto& lifecycle = ports_of(state).lifecycle;
  if (!lifecycle) return kernel_unavailable();
  const auto stopped = lifecycle->stop_radur_run(*id);
  // Tests whether the call failed, not the flag inside it. The flag, read below as `*stopped`,
  // tells whether a run was active; finding none is still a success, so stopping twice does no
  // harm.
  if (!stopped) {
    core::log::event(Level::Error, "internal error scrubbed before response", {{"error", stopped.error().display()}});
    return plain_error(500, translator.t_args("api-error-internal"));
  }
  return json_response(Json{{"status", "ok"}, {"message", *stopped ? "Run cancelled" : "No active run"}});
}

namespace {

// Suspend and resume: one kernel call; any failure answers 404 with the
// kernel's own text (an unknown agent's names the id).
HttpResponse set_run_state(const AppState& state, HttpRequest& request, bool running) {
  const ErrorTranslator translator(request.language);
  auto target = radur_target(state, request, translator);
  if (!target) return std::move(target.error());
  auto& lifecycle = *target->ports->lifecycle;
  // Both calls must keep the same result type, since one variable takes either.
  auto done = running ? lifecycle.resume_radur(target->id) : lifecycle.suspend_radur(target->id);
  HttpResponse response =
      done ? json_response(Json{{"status", running ? "running" : "suspended"}, {"radur_id", target->id_text}})
           : to_response(ApiErrorResponse::make(404, "radur_not_found", done.error().display()));
  // Set after the branch, so failed answers carry the id as well.
  response.radur_id = target->id.to_string();
  return response;
}

}  // namespace

HttpResponse suspend_radur(const AppState& state, HttpRequest& request) { return set_run_state(state, request, false); }

HttpResponse resume_radur(const AppState& state, HttpRequest& request) { return set_run_state(state, request, true); }

HttpResponse reload_radur_manifest(const AppState& state, HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  auto target = radur_target(state, request, translator, IdErrorForm::Plain);
  if (!target) return std::move(target.error());
  // Failures go through the shared mapping: invalid input, for example, answers 400 with the
  // kernel's text, while an unlisted kind answers 500 and only the log gets the text.
  if (auto reloaded = target->ports->lifecycle->reload_radur_from_disk(target->id); !reloaded) {
    const auto status = kernel_err_to_status(reloaded.error());
    return plain_error(status, kernel_err_body(status, reloaded.error(), translator));
  }
  return json_response(Json{{"status", "reloaded"}, {"radur_id", target->id_text}});
}

// In the wrapped routes the handler is an argument of the refresh call, so it has finished its
// change before the refresh begins and the refresh receives its answer. A new route that changes
// what the dashboard shows needs the same wrapping.
void register_radur_lifecycle_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  table.add("/agents/{id}", Method::Delete, [state](HttpRequest& request) { return system::refreshing_dashboard_snapshot(*state, kill_radur(*state, request)); });
  table.add("/agents/{id}/manifest", Method::Get,
            [state](HttpRequest& request) { return get_radur_manifest_toml(*state, request); });
  table.add("/agents/{id}/mode", Method::Put, [state](HttpRequest& request) { return system::refreshing_dashboard_snapshot(*state, set_radur_mode(*state, request)); });
  table.add("/agents/{id}/stop", Method::Post, [state](HttpRequest& request) { return system::refreshing_dashboard_snapshot(*state, stop_radur(*state, request)); });
  table.add("/agents/{id}/suspend", Method::Put,
            [state](HttpRequest& request) { return system::refreshing_dashboard_snapshot(*state, suspend_radur(*state, request)); });
  table.add("/agents/{id}/resume", Method::Put, [state](HttpRequest& request) { return system::refreshing_dashboard_snapshot(*state, resume_radur(*state, request)); });
  table.add("/agents/{id}/reload", Method::Post,
            [state](HttpRequest& request) { return system::refreshing_dashboard_snapshot(*state, reload_radur_manifest(*state, request)); });
}

}  // namespace corvexa::api::routes::radur
