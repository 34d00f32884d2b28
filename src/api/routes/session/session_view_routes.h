#pragma once

// The read-only views of stored sessions and the session import:
//   GET  "/sessions/{id}"                          one session with its history
//   GET  "/sessions/search"                        full-text search across agents
//   GET  "/agents/{id}/sessions/by-label/{label}"  the agent's session by label
//   GET  "/agents/{id}/stats"                      the agent's activity figures
//   POST "/agents/{id}/sessions/import"            an exported session, anew
// Viewers and users see only what belongs to agents they authored; anything
// else answers exactly as a missing one.

#include <memory>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::session {

HttpResponse get_session_detail(const AppState& state, HttpRequest& request);
HttpResponse search_sessions(const AppState& state, HttpRequest& request);
HttpResponse find_session_by_label(const AppState& state, HttpRequest& request);
HttpResponse get_radur_stats(const AppState& state, HttpRequest& request);
HttpResponse import_session(const AppState& state, HttpRequest& request);

void register_session_view_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::session
