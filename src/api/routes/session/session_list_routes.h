#pragma once

// The routes that address sessions by id alone, across every agent:
//   GET   "/sessions"               one page of all sessions, newest first
//   PUT   "/sessions/{id}/label"    set or clear the display label
//   PUT   "/sessions/{id}/pin"      pin or unpin
//   PATCH "/sessions/{id}/model"    set or clear the per-session model override
//   POST  "/sessions/cleanup"       run the session retention now
// and the stop of one session's running turn,
//   POST  "/agents/{id}/sessions/{session_id}/stop".
// Write access is the authentication middleware's role rule; the handlers
// check ids and bodies, then hand one call to the kernel.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::session {

// The longest session label, in bytes of UTF-8 after trimming.
inline constexpr std::size_t kMaxSessionLabelBytes = 128;

// The refusal text of a label (after trimming Unicode white space: 1 to
// kMaxSessionLabelBytes bytes of letters, digits, space, "-" and "_"), or
// none when it passes.
std::optional<std::string> session_label_refusal(std::string_view label);
// The refusal text of a model override ("provider/model" or a bare model
// name), or none when it passes.
std::optional<std::string> model_override_refusal(std::string_view model);

HttpResponse list_sessions(const AppState& state, const HttpRequest& request);
HttpResponse set_session_label(const AppState& state, const HttpRequest& request);
HttpResponse set_session_pinned(const AppState& state, const HttpRequest& request);
HttpResponse patch_session_model(const AppState& state, const HttpRequest& request);
HttpResponse session_cleanup(const AppState& state, const HttpRequest& request);
HttpResponse stop_session(const AppState& state, const HttpRequest& request);

void register_session_list_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::session
