#pragma once

// Registry content written from the dashboard's forms:
//   POST "/registry/content/{content_type}"   create (replace only with allow_overwrite=true or 1)
//   PUT  "/registry/content/{content_type}"   create or replace
// The JSON body becomes the TOML file the daemon reads for that content type
// (a provider definition, an agent manifest, a hand, a skill, a plug-in
// manifest, an MCP catalogue entry), written atomically under the
// configuration write lock. A provider's key goes to secrets.env, never into
// its file, and the file must load into the running model catalogue or it is
// rolled back.

#include <memory>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::system {

HttpResponse create_registry_content(const AppState& state, const HttpRequest& request);
HttpResponse update_registry_content(const AppState& state, const HttpRequest& request);

void register_registry_content_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::system
