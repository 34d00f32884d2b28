#pragma once

// The communication routes: POST "/comms/send" delivers a message from one
// agent (owned by the caller, or any agent for an admin or owner) to
// another, runs the receiving agent's turn to its end and answers its reply;
// images named by URL are fetched (public addresses only) and handed to the
// turn. POST "/comms/task" posts a task to the shared task queue.

#include <memory>

#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::network {

void register_comms_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::network
