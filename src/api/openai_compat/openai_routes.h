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
#include <vector>

#include "api/auth/api_user.h"
#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"
#include "kernel/api/kernel_api.h"
#include "kernel/api/messaging_port.h"
#include "kernel/api/radur_lookup_port.h"
#include "types/identity/radur_entry.h"
#include "types/message/message.h"

namespace corvexa::api::openai_compat {

// The agent a request's `model` names: "corvexa:" and an exact name, then an
// agent id, then the whole text as an exact name; the first that finds an
// agent the caller may access wins.
std::shared_ptr<const types::RadurEntry> resolve_model_radur(kernel::RadurLookupPort& agents, std::string_view model,
                                                             const std::optional<AuthenticatedApiUser>& caller);

// Blocking: the handler waits for the turn (it runs on the waiting lane).
HttpResponse chat_completions(const AppState& state, HttpRequest& request);
HttpResponse list_openai_models(const AppState& state, HttpRequest& request);

// The rest of a chat completion once the request is read and its agent
// found: the last user message of `messages` sent to `entry` through
// `messaging` (its blocks with it on the blocking form; images are refused
// when streamed), answered as a completion or as a stream of chunks. A
// failed or suspended turn answers the opaque processing failure (logged).
// Blocking on the blocking form; from a worker-pool thread only.
HttpResponse complete_with_radur(kernel::MessagingPort& messaging, const types::RadurEntry& entry,
                                 const std::vector<types::Message>& messages, bool stream);

void register_openai_routes(routes::HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::openai_compat
