#pragma once

// POST "/agents/{id}/push": a proactive text from a live agent to a
// recipient of a chat channel, sent through the kernel's channel sender
// without a turn; no session is read or written. The role rule of the
// authentication middleware admits only admins and owners.

#include <memory>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::radur {

HttpResponse push_message(const AppState& state, const HttpRequest& request);

void register_push_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::radur
