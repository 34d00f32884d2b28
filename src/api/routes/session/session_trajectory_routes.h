#pragma once

// The recorded trajectory of one session of one agent:
//   GET "/agents/{id}/sessions/{session_id}/trajectory"        the redacted
//       trajectory as a download, one JSON document or (?format=jsonl)
//       JSON Lines
//   GET "/agents/{id}/sessions/{session_id}/trajectory/steps"  the stored,
//       already redacted steps of its turns: {"steps": [...]}
// Both check the agent id, the caller's right to the agent and the session
// id (session_target.h) before asking the kernel; failures answer the plain
// {"error": text}.

#include <memory>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::session {

HttpResponse export_session_trajectory(const AppState& state, const HttpRequest& request);
HttpResponse list_session_trajectory_steps(const AppState& state, const HttpRequest& request);

void register_session_trajectory_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::session
