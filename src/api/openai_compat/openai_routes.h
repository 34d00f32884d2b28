#pragma once

// The OpenAI-compatible endpoints at the server's root: POST
// "/v1/chat/completions" runs the last user message of the request as one
// turn of the agent its `model` names (the agent's own session holds the
// history) and answers the reply as a chat completion, or as chunks of
// Server-Sent Events when the request streams; GET "/v1/models" lists the
// agents as models. Both pass the common pipeline (authentication included);
// a caller sees and reaches only the agents it may access.

#include <memory>
#include <optional>

#include "api/auth/api_user.h"
#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"
#include "kernel/api/kernel_api.h"
#include "kernel/api/radur_lookup_port.h"
#include "types/identity/radur_entry.h"

namespace corvexa::api::openai_compat {

// The agent a request's `model` names: "corvexa:" and an exact name, then an
// agent id, then the whole text as an exact name; the first that finds an
// agent the caller may access wins.
std::shared_ptr<const types::RadurEntry> resolve_model_radur(kernel::RadurLookupPort& agents, std::string_view model,
                                                             const std::optional<AuthenticatedApiUser>& caller);

// Blocking: the handler waits for the turn (it runs on the waiting lane).
HttpResponse chat_completions(const AppState& state, HttpRequest& request);
HttpResponse list_openai_models(const AppState& state, HttpRequest& request);

void register_openai_routes(routes::HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::openai_compat
