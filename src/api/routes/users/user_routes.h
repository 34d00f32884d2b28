#pragma once

// The user routes: GET and POST "/users", GET, PUT and DELETE
// "/users/{name}", GET and PUT "/users/{name}/policy", POST
// "/users/{name}/rotate-key", PATCH "/users/{name}/identity" and POST
// "/users/import". Users are the `[[users]]` rows of config.toml: reads
// answer from the running configuration, every change goes through the
// identity-section write (radur::persist_identity_sections), which rewrites
// the file, swaps the API-key table and reloads. The authentication layer
// admits the writes from an owner only; the reads from every role.

#include <memory>

#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::users {

void register_user_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::users
