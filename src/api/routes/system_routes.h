#pragma once

// The handlers of the system routes that this build serves.

#include <memory>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes {

// GET "/health": always 200 while the server answers; "status" is "ok" when
// the database probe succeeds and "degraded" otherwise.
HttpResponse health(const AppState& state);

void register_system_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes
