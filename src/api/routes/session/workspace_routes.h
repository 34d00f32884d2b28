#pragma once

// POST "/agents/{id}/workspaces" creates a named workspace for the agent's
// sessions; DELETE "/agents/{id}/workspaces/{wid}" deletes one after moving
// its sessions to the agent's default workspace. Refusals carry only a
// message: 400 for a bad id or name and for the default workspace, 404 when
// the agent has no such workspace, 500 (logged) for store failures. PUT
// "/sessions/{id}/workspace" moves one session between them.

#include <memory>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::session {

// GET "/agents/{id}/workspaces": {"workspaces": [...]}, the default first
// and the rest by name; an agent without workspaces gets an empty list.
HttpResponse list_workspaces(const AppState& state, const HttpRequest& request);
// PATCH "/agents/{id}/workspaces/{wid}" {"name"}: the renamed workspace.
HttpResponse rename_workspace(const AppState& state, const HttpRequest& request);
HttpResponse create_workspace(const AppState& state, const HttpRequest& request);
HttpResponse delete_workspace(const AppState& state, const HttpRequest& request);
// PUT "/sessions/{id}/workspace": moves the session into {"workspace_id"}
// (one of its agent's workspaces) or, without a string there, back to the
// default; 404 "Session not found", other store failures 500 (logged).
HttpResponse set_session_workspace(const AppState& state, const HttpRequest& request);

void register_workspace_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::session
