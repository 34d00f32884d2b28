/*
 * Serves two read-only views: hook counters taken from the live engine through the system port,
 * and stored traces read from a database of the plugins folder. The metrics handler treats each
 * missing link as nothing to report, while the trace handler keeps a bad id, a store failure and
 * an absent trace apart.
 */
#include "api/routes/system/context_engine_routes.h"

#include <string>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/routes/radur/radur_helpers.h"
#include "core/log.h"
#include "core/serde/serde.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/system_port.h"
#include "runtime/context/hook_ids.h"
#include "runtime/plugins/trace_store.h"

namespace corvexa::api::routes::system {

using core::log::Level;

namespace {

// Keeps the key in the body with a JSON null when there is no text, so the trace object has the
// same keys every time.
Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

}  // namespace

HttpResponse context_engine_metrics(const AppState& state, const HttpRequest&) {
  const auto& ports = radur::ports_of(state);
  const auto engine = ports.system ? ports.system->context_engine_ref() : nullptr;
  // A missing port, a missing engine and an engine without metrics all end as an empty optional,
  // and so as the same 204.
  const auto metrics = engine ? engine->hook_metrics() : std::nullopt;
  if (!metrics) {
    HttpResponse empty;
    empty.status = 204;
    return empty;
  }
  return json_response(serde::to_json_value(*metrics));
}

HttpResponse context_engine_trace(const AppState& state, const HttpRequest& request) {
  const std::string trace_id(request.param("trace_id").value_or(""));
  // A missing parameter becomes an empty string and is refused here too, before the store is
  // opened.
  if (!runtime::context::is_trace_id(trace_id)) {
    return to_response(ApiErrorResponse::bad_request("trace_id must be 16 lowercase hex characters"));
  }
  auto store =
      runtime::plugins::TraceStore::open(runtime::plugins::trace_store_path(state.kernel->home_dir() / "plugins"));
  if (!store) return to_response(internal_scrub_text(store.error()));
  auto found = (*store)->find(trace_id);
  // The result has two layers: the outer one fails when the lookup itself breaks, the inner one is
  // empty when no trace has that id. The cause goes to the log and the client gets a fixed text.
  if (!found) {
    core::log::event(Level::Error, "Hook trace lookup failed", {{"error", found.error()}});
    return to_response(ApiErrorResponse::internal("Internal server error"));
  }
  if (!*found) return to_response(ApiErrorResponse::not_found("No trace found with id '" + trace_id + "'"));
  const auto& row = **found;
  Json body = Json::object();
  body["trace_id"] = row.trace.trace_id;
  body["correlation_id"] = row.trace.correlation_id;
  body["plugin"] = row.plugin;
  body["hook"] = row.trace.hook;
  body["started_at"] = row.trace.started_at;
  body["elapsed_ms"] = row.trace.elapsed_ms;
  body["success"] = row.trace.success;
  body["error"] = text_or_null(row.trace.error);
  body["input_preview"] = text_or_null(row.input_preview_text);
  body["output_preview"] = text_or_null(row.output_preview_text);
  body["annotations"] = row.trace.annotations ? *row.trace.annotations : Json();
  return json_response(body);
}

void register_context_engine_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  add_state_handler(table, state, "/context-engine/metrics", Method::Get, context_engine_metrics);
  add_state_handler(table, state, "/context-engine/traces/{trace_id}", Method::Get, context_engine_trace);
}

}  // namespace corvexa::api::routes::system
