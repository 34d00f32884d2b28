/*
 * Exports a session's recorded trajectory as a download and lists its steps as JSON. Both handlers
 * go through trajectory_target for the agent, the session and the port, make one port call and
 * shape the result. They differ in how they report failure: the export hides kernel details behind
 * a fixed 500 except for a few not-found cases, while the step list uses the general mapping from
 * kernel error to status and text.
 */
#include "api/routes/session/session_trajectory_routes.h"

#include <fmt/format.h>

#include "api/http/json_body.h"
#include "api/http/query_string.h"
#include "api/routes/radur/radur_helpers.h"
#include "api/routes/session/session_target.h"
#include "core/log.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "core/time.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/session_trajectory_port.h"
#include "types/l10n/error_translator.h"

namespace corvexa::api::routes::session {

namespace {

using types::l10n::ErrorTranslator;

constexpr std::string_view kSessionNotFound = "Session not found";
constexpr std::string_view kJsonType = "application/json";
constexpr std::string_view kJsonLinesType = "application/x-ndjson";

// The checked agent and session with the trajectory port, which is borrowed from the ports held in
// `at` and non-null once trajectory_target has returned it.
struct TrajectoryTarget {
  SessionTarget at;
  kernel::SessionTrajectoryPort* trajectories = nullptr;
};

// The port is looked up after the id and access checks, so those refusals take precedence over the
// answer for an unavailable kernel. The pointer is read before `at` is moved into the result.
std::expected<TrajectoryTarget, HttpResponse> trajectory_target(const AppState& state, const HttpRequest& request,
                                                                const ErrorTranslator& translator) {
  auto at = visible_session_target(state, request, translator, translator.t_args("api-error-session-invalid-id"));
  if (!at) return std::unexpected(std::move(at.error()));
  kernel::SessionTrajectoryPort* port = at->target.ports->session_trajectories.get();
  if (port == nullptr) return std::unexpected(radur::kernel_unavailable());
  return TrajectoryTarget{std::move(*at), port};
}

// Splits a failure in two: the detail goes to the error log only, and the client gets a translated
// general text that carries none of it.
HttpResponse scrubbed_500(std::string_view detail, const ErrorTranslator& translator) {
  core::log::event(core::log::Level::Error, "internal error scrubbed before response", {{"error", detail}});
  return radur::plain_error(500, translator.t_args("api-error-internal"));
}

// An unknown agent, a missing session and another agent's session answer
// 404; everything else is kept out of the reply.
HttpResponse export_failure(const kernel::KernelError& error, const ErrorTranslator& translator) {
  // An error that holds no CorvexaError skips these cases and ends in the scrubbed 500.
  if (const auto* e = error.corvexa()) {
    if (e->kind() == types::CorvexaError::Kind::RadurNotFound) return radur::radur_not_found(translator);
    if (e->kind() == types::CorvexaError::Kind::Memory) {
      const std::string text = e->display();
      // The Memory kind alone does not say that a session is missing, so the displayed text
      // decides. The match depends on wording: if either phrase changed where the error is made,
      // this answer would turn from 404 into 500. Both cases share one reply, so a client cannot
      // tell another agent's session from a missing one.
      if (text.find("not found") != std::string::npos || text.find("does not belong") != std::string::npos) {
        return radur::plain_error(404, kSessionNotFound);
      }
    }
  }
  return scrubbed_500(error.display(), translator);
}

// Builds the JSON of one step. Optional values that are absent leave their key out instead of
// writing null, so a step without an end has no "finished_at" at all.
Json step_json(const memory::TrajectoryStep& step) {
  Json out = Json::object();
  out["id"] = step.id;
  out["session_id"] = step.session_id;
  out["turn_index"] = step.turn_index;
  out["kind"] = core::serde::name_of(step.kind);
  out["label"] = step.label;
  out["started_at"] = core::format_rfc3339_offset(step.started_at);
  if (step.finished_at) out["finished_at"] = core::format_rfc3339_offset(*step.finished_at);
  if (step.duration_ms) out["duration_ms"] = *step.duration_ms;
  // The two counts are optional on their own: with only 120 input tokens this gives {"input":
  // 120}, and with neither count an empty object.
  if (step.tokens) {
    Json tokens = Json::object();
    if (step.tokens->input_tokens) tokens["input"] = *step.tokens->input_tokens;
    if (step.tokens->output_tokens) tokens["output"] = *step.tokens->output_tokens;
    out["tokens"] = std::move(tokens);
  }
  if (step.payload) out["payload"] = *step.payload;
  if (step.child_session_id) out["child_session_id"] = *step.child_session_id;
  return out;
}

}  // namespace

// The format is settled before the export and picks three things together: the serializer, the
// content type and the file extension.
HttpResponse export_session_trajectory(const AppState& state, const HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  auto target = trajectory_target(state, request, translator);
  if (!target) return std::move(target.error());
  // "format" is the only key read; a query that does not parse selects the
  // JSON document, as an absent key does.
  bool jsonl = false;
  if (auto query = QueryString::parse(request.query)) {
    // Letter case is ignored, so "JSONL" works too; any other value keeps the JSON document.
    if (auto format = query->text("format")) jsonl = core::ascii_iequals(*format, "jsonl");
  }
  auto bundle = target->trajectories->export_session_trajectory(target->at.target.id, target->at.session);
  if (!bundle) return export_failure(bundle.error(), translator);
  // The dump is compact and leaves non-ASCII text unescaped. The replace handler substitutes
  // invalid UTF-8 bytes; the default handler would throw on them and lose the whole export.
  std::string body = jsonl ? bundle->to_jsonl()
                           : bundle->to_json().dump(-1, ' ', false, Json::error_handler_t::replace);
  HttpResponse response = make_response(200, std::move(body), jsonl ? kJsonLinesType : kJsonType);
  // The name is built from the parsed session id and not from the raw path text, so nothing the
  // client typed is copied into the header.
  response.headers.set("Content-Disposition", fmt::format("attachment; filename=\"trajectory-{}.{}\"",
                                                          target->at.session.to_string(), jsonl ? "jsonl" : "json"));
  return response;
}

// Converts each stored step with step_json; a session without steps answers {"steps": []}.
HttpResponse list_session_trajectory_steps(const AppState& state, const HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  auto target = trajectory_target(state, request, translator);
  if (!target) return std::move(target.error());
  auto steps = target->trajectories->session_trajectory_steps(target->at.target.id, target->at.session);
  if (!steps) {
    const std::uint16_t status = radur::kernel_err_to_status(steps.error());
    return radur::plain_error(status, radur::kernel_err_body(status, steps.error(), translator));
  }
  Json list = Json::array();
  for (const auto& step : *steps) list.push_back(step_json(step));
  Json body = Json::object();
  body["steps"] = std::move(list);
  return json_response(body);
}

// Both routes only read, so both are bound to GET; each registration is given the shared state its
// handler needs.
void register_session_trajectory_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  add_state_handler(table, state, "/agents/{id}/sessions/{session_id}/trajectory", Method::Get,
                    export_session_trajectory);
  add_state_handler(table, state, "/agents/{id}/sessions/{session_id}/trajectory/steps", Method::Get,
                    list_session_trajectory_steps);
}

}  // namespace corvexa::api::routes::session
