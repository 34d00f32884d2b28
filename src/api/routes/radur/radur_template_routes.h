#pragma once

// The agent-type catalogue and the dashboard's form editor:
//   GET    "/templates"          every agent type and live agent, one per name
//   GET    "/templates/{name}"   the detail of one name
//   POST   "/templates"          create a type from the flat editor shape
//   PUT    "/templates/{name}"   apply the flat shape over the stored manifest
//   DELETE "/templates/{name}"   remove a type and its version history
//   GET    "/profiles", "/profiles/{name}"  the named tool sets
// Writes reach only `<home>/radur-types/<name>.toml`; a live agent's
// workspace manifest is listed and read here but never written. Every
// request reads the folders anew; nothing is cached.

#include <memory>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::radur {

HttpResponse list_radur_templates(const AppState& state, const HttpRequest& request);
HttpResponse get_radur_template(const AppState& state, const HttpRequest& request);
HttpResponse create_radur_type(const AppState& state, const HttpRequest& request);
HttpResponse update_radur_type(const AppState& state, const HttpRequest& request);
HttpResponse delete_radur_type(const AppState& state, const HttpRequest& request);
HttpResponse list_profiles(const AppState& state, const HttpRequest& request);
HttpResponse get_profile(const AppState& state, const HttpRequest& request);

void register_radur_template_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::radur
