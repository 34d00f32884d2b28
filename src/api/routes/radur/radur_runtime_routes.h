#pragma once

// GET "/agents/{id}/runtime": the agent's turns in flight right now, one
// {"session_id", "started_at", "state": "running"} per session, [] when it
// is idle. Read-only; a caller who may not see the agent gets the 404 of an
// unknown one.

#include <memory>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::radur {

HttpResponse list_radur_runtime(const AppState& state, const HttpRequest& request);

void register_radur_runtime_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::radur
