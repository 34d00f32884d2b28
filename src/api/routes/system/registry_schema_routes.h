#pragma once

// The registry's description of its own content, for the dashboard's forms:
//   GET "/registry/schema"                  every content type, by name
//   GET "/registry/schema/{content_type}"   one content type
// Each request reads the schema from the home directory anew (its own copy,
// else the one inside the registry checkout); nothing is cached or written.

#include <memory>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::system {

HttpResponse get_registry_schema(const AppState& state, const HttpRequest& request);
HttpResponse get_registry_content_type_schema(const AppState& state, const HttpRequest& request);

void register_registry_schema_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::system
