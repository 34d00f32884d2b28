#pragma once

// The routes that change an agent's sessions besides reset and reboot:
//   POST   "/agents/{id}/sessions/{session_id}/switch"   make it current
//   POST   "/agents/{id}/sessions/{session_id}/rewrite"  cut it back
//   POST   "/agents/{id}/sessions/{session_id}/branch"   fork it at a message
//   GET    "/agents/{id}/sessions/{session_id}/export"   the export document
//   DELETE "/agents/{id}/history"                        every conversation
//   POST   "/agents/{id}/session/compact"                compact the current one
//   DELETE "/sessions/{id}"                              one session and its children
//   POST   "/agents/{id}/inject"                         into running turns
// Each checks its ids (and, where the route's rule says, the caller's right
// to the agent), calls one kernel operation and maps its answer.

#include <memory>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::session {

// The longest text the inject route hands on, in bytes.
inline constexpr std::size_t kMaxInjectMessageBytes = 16'384;

HttpResponse switch_session(const AppState& state, const HttpRequest& request);
HttpResponse rewrite_session(const AppState& state, const HttpRequest& request);
HttpResponse branch_session(const AppState& state, const HttpRequest& request);
HttpResponse export_session(const AppState& state, const HttpRequest& request);
HttpResponse clear_history(const AppState& state, const HttpRequest& request);
HttpResponse compact_session(const AppState& state, const HttpRequest& request);
HttpResponse delete_session(const AppState& state, const HttpRequest& request);
HttpResponse inject_message(const AppState& state, const HttpRequest& request);

void register_session_ops_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::session
