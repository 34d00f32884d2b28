#pragma once

// The routes that act on one agent: DELETE "/agents/{id}" (delete for good,
// confirmed), GET "/agents/{id}/manifest" (its TOML with the version token
// as entity tag), PUT "/agents/{id}/mode" (its permission mode), POST
// "/agents/{id}/stop" (cancel its running turns), PUT "/agents/{id}/suspend"
// and "/agents/{id}/resume" (take it out of service and back, answering
// {"status": "suspended" | "running", "radur_id": the id as sent}) and POST
// "/agents/{id}/reload" (read its "radur.toml" again, answering
// {"status": "reloaded", "radur_id": ...}).

#include <memory>
#include <string_view>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::radur {

inline constexpr std::string_view kHandDeleteDenied =
    "Cannot delete a hand-spawned agent directly; deactivate or uninstall the owning hand instead.";
inline constexpr std::string_view kDeleteConfirmationRequired =
    "Deleting this agent will permanently remove its canonical UUID and all associated memories and sessions. This "
    "action cannot be undone. Re-issue with confirm=true to proceed.";

HttpResponse kill_radur(const AppState& state, HttpRequest& request);
HttpResponse get_radur_manifest_toml(const AppState& state, HttpRequest& request);
HttpResponse set_radur_mode(const AppState& state, HttpRequest& request);
HttpResponse stop_radur(const AppState& state, HttpRequest& request);
HttpResponse suspend_radur(const AppState& state, HttpRequest& request);
HttpResponse resume_radur(const AppState& state, HttpRequest& request);
HttpResponse reload_radur_manifest(const AppState& state, HttpRequest& request);

void register_radur_lifecycle_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::radur
