#pragma once

// GET "/agents/identities": every agent name bound to a canonical agent id
// (the bindings that give an agent spawned again under its name its earlier
// id), names in byte order. Read-only; access is the authentication
// middleware's role rule.

#include <memory>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::radur {

HttpResponse list_radur_identities(const AppState& state, const HttpRequest& request);

void register_identity_list_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::radur
