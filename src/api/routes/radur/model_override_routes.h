#pragma once

// The operator's per-model overrides over HTTP, on "/models/overrides/{*id}"
// (the key, such as "provider:model", is the rest of the path, decoded):
// GET answers the stored record or {}, PUT replaces it whole (an empty body
// record removes it) and answers what is stored, DELETE removes it (204).
// PUT and DELETE rewrite `data/model_overrides.json` from the newest map;
// when that fails the entry is put back and the answer is 500.

#include <memory>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::radur {

HttpResponse get_model_overrides(const AppState& state, HttpRequest& request);
HttpResponse set_model_overrides(const AppState& state, HttpRequest& request);
HttpResponse delete_model_overrides(const AppState& state, HttpRequest& request);

void register_model_override_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::radur
