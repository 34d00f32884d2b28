#pragma once

// GET "/provisioning/status": what the deployment's provisioning tree owns
// since the last boot, whether each declaring file changed on disk since it
// was applied, whether each agent still runs, and the last reconcile's
// counters and refusals.

#include <memory>

#include "api/routes/handler_table.h"
#include "api/server/app_state.h"
#include "core/json.h"
#include "kernel/provisioning/provisioning.h"

namespace corvexa::api::routes::system {

// The status as its JSON object; every key always present.
Json provisioning_status_json(const kernel::ProvisioningStatus& status);

void register_provisioning_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::system
