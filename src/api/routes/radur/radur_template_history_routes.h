#pragma once

// The version history of an agent type, and its registry copy:
//   GET  "/templates/{name}/history"                          newest versions first
//   POST "/templates/{name}/history/{version_id}/restore"     write one back
//   GET  "/templates/{name}/registry-diff"                    compare with the registry copy
//   POST "/templates/{name}/restore"                          overwrite with the registry copy
// A restore writes the old content as a new version on top, so it can be
// undone by restoring the version before it. Only agent-type files are
// restored; a live agent's name is sent to the agent routes. The history
// routes answer fixed English texts, the registry routes localised ones.

#include <memory>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::radur {

HttpResponse list_template_history(const AppState& state, const HttpRequest& request);
HttpResponse restore_template_version(const AppState& state, const HttpRequest& request);
HttpResponse get_registry_diff(const AppState& state, const HttpRequest& request);
HttpResponse restore_from_registry(const AppState& state, const HttpRequest& request);

void register_radur_template_history_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::radur
