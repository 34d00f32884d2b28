#pragma once

// The credential pools over HTTP: GET "/credential-pools" answers every pool
// the drivers draw keys from, ordered by provider name, each key shown only
// by its hint with its use count and rest ("permanent" for a refused key).
// Read-only, no role of its own; [] when no pool is configured.

#include <memory>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes {

HttpResponse list_credential_pools(const AppState& state);

void register_credential_pool_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes
