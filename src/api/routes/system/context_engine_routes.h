#pragma once

// The context engine's observability routes. GET "/context-engine/metrics"
// (`context_engine_metrics`): the active engine's hook counters, one
// {calls, successes, failures, total_ms} object per hook; 204 with an empty
// body when there is no engine or it runs no hooks. GET
// "/context-engine/traces/{trace_id}": one persisted hook trace by its id
// (16 lower-case hexadecimal characters, else 400), 404 when none is stored.

#include <memory>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::system {

HttpResponse context_engine_metrics(const AppState& state, const HttpRequest& request);
HttpResponse context_engine_trace(const AppState& state, const HttpRequest& request);

void register_context_engine_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::system
