#pragma once

// The credential pools over HTTP: GET "/credential-pools" answers every pool
// the drivers draw keys from, as a JSON array in provider-name order, each
// key shown only by its hint with its use count and rest ("permanent" for a
// refused key); [] when no pool is configured. Read-only.

#include <memory>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::system {

HttpResponse list_credential_pools(const AppState& state);

void register_credential_pool_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::system
