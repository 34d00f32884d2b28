#pragma once

// The to-do list of one session of one agent:
//   GET    "/agents/{id}/sessions/{session_id}/todos"            the items, oldest first
//   POST   "/agents/{id}/sessions/{session_id}/todos"            add a pending item
//   PATCH  "/agents/{id}/sessions/{session_id}/todos/{todo_id}"  mark it pending or done
//   DELETE "/agents/{id}/sessions/{session_id}/todos/{todo_id}"  remove it
// Each checks the agent id, the caller's right to the agent and the session
// id (session_target.h), then its own inputs, and maps the kernel's answer;
// the rules of a valid item (its text, who owns the session) are the
// kernel's. Failures answer the plain {"error": text}.

#include <memory>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::session {

HttpResponse list_session_todos(const AppState& state, const HttpRequest& request);
HttpResponse create_session_todo(const AppState& state, const HttpRequest& request);
HttpResponse set_session_todo_status(const AppState& state, const HttpRequest& request);
HttpResponse delete_session_todo(const AppState& state, const HttpRequest& request);

void register_session_todo_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::session
