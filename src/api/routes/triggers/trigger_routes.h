#pragma once

// The trigger routes: register, list, read, patch and remove the kernel's
// event triggers.
//   POST   "/triggers"       register one (201 {"trigger_id", "radur_id", ...})
//   GET    "/triggers"       {"triggers": [view ...], "total": n}, "radur_id" filter
//   GET    "/triggers/{id}"  one trigger's view
//   PATCH  "/triggers/{id}"  change the present keys
//   DELETE "/triggers/{id}"  {"status": "removed" | "already-deleted", "trigger_id"}
// Reads are scoped to the caller's own agents for viewer and user roles
// (agents whose manifest `author` is the caller's name); the writing methods
// are admitted by the authentication layer for administrators and owners
// only. The handlers keep no state and reach the kernel through its event
// port.

#include <memory>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"
#include "core/json.h"

namespace corvexa::api::routes::triggers {

// The longest workflow id a trigger may name, in bytes.
inline constexpr std::size_t kMaxWorkflowIdBytes = 256;

// The three task kinds given as bare strings become {"kind": {}}.
Json normalize_pattern_json(const Json& value);

HttpResponse create_trigger(const AppState& state, const HttpRequest& request);
HttpResponse list_triggers(const AppState& state, const HttpRequest& request);
HttpResponse get_trigger(const AppState& state, const HttpRequest& request);
HttpResponse update_trigger(const AppState& state, const HttpRequest& request);
HttpResponse delete_trigger(const AppState& state, const HttpRequest& request);

void register_trigger_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::triggers
