#pragma once

// The workflow template routes: GET "/workflow-templates" (filtered by
// `category` and a search text `q`), GET "/workflow-templates/{id}", POST
// "/workflow-templates/{id}/instantiate" (a new workflow from the template
// and the parameter values of the body) and POST
// "/workflows/{id}/save-as-template" (writes the template file and
// registers it). Every handler reaches the kernel through its WorkflowPort;
// without one it answers 503.

#include <memory>

#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::workflows {

void register_template_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::workflows
