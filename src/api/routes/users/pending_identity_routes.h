#pragma once

// The chat identities awaiting an operator's decision: GET
// "/users/pending-identities" (the pending and denied ones), POST
// "/users/pending-identities/approve" (bind one to an existing user, or to a
// user created for it, whose row is written to config.toml before the
// binding) and POST "/users/pending-identities/deny" (block one, keeping its
// row). The authentication layer admits the decisions from an owner only.

#include <memory>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"
#include "types/error.h"

namespace corvexa::api::routes::users {

// The most identities the list answers.
inline constexpr std::int64_t kMaxListedIdentities = 1000;

// The answer for a failure of the channel identity store: 404 "channel
// identity not found", 400 with the error's text for invalid input, else
// 500 (the error only logged).
HttpResponse identity_err(const types::CorvexaError& error);

void register_pending_identity_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::users
