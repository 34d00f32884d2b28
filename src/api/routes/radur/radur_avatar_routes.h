#pragma once

// An agent's picture: POST (the raw image), GET and DELETE
// "/agents/{id}/avatar". One PNG, JPEG, GIF or WebP file per agent, named by
// its id, in the home's avatar folder; the agent's appearance record points
// at the route once a file is stored. The type is decided from the bytes
// alone, so an SVG (a document that can carry script) is never served back.
// Uploads and deletes of one agent run one at a time, and at most eight
// uploads run at once.

#include <memory>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::radur {

HttpResponse upload_radur_avatar(const AppState& state, const HttpRequest& request);
HttpResponse serve_radur_avatar(const AppState& state, const HttpRequest& request);
HttpResponse delete_radur_avatar(const AppState& state, const HttpRequest& request);

void register_radur_avatar_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::radur
