#pragma once

// The workflow routes: definitions (POST and GET "/workflows", GET, PUT and
// DELETE "/workflows/{id}"), runs started waited or in the background
// (POST "/workflows/{id}/run"), the dry run, the run list and detail, rerun,
// cancel, pause and resume of a run, and the operator pause routes. Every
// handler reaches the kernel through its WorkflowPort; without one it
// answers 503.

#include <memory>

#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::workflows {

void register_workflow_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::workflows
