#pragma once

// A user's own LLM provider keys, kept in the credential vault under
// "user_provider_key/<user id>/<provider>": GET "/users/{name}/provider-keys"
// (the providers the user has a key for, never a key), PUT and DELETE
// "/users/{name}/provider-keys/{provider}" (store or remove one). No answer,
// audit entry or log line carries a key. The authentication layer admits
// all three from an owner only.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::users {

// The provider id trimmed when it names one of the built-in providers the
// automatic detection scans (exact case), else the message why not.
std::expected<std::string, std::string> validate_provider(std::string_view provider);

void register_user_provider_key_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::users
