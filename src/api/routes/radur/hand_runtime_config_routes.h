#pragma once

// PATCH and DELETE "/agents/{id}/hand-runtime-config": the runtime model
// override of the role a hand agent plays. PATCH merges the body's model,
// provider, key variable, endpoint, token limit, temperature and web-search
// mode into the role's stored override, applies it to the live agent and
// saves it with the hand state; DELETE drops it and puts the live agent back
// on its HAND.toml values. The override outlives restarts through the hand
// state, not the agent's own manifest.

#include <memory>

#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::radur {

void register_hand_runtime_config_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::radur
