#pragma once

// The per-agent key-value routes: GET "/memory/agents/{id}/kv" (every pair),
// and GET, PUT and DELETE "/memory/agents/{id}/kv/{key}" (one key, the key
// percent-decoded from its segment). Before the store is touched the caller
// must pass assert_kv_owner_or_admin; a refusal looks the same as a missing
// agent, so a caller cannot probe for other people's agents. Every answer
// after the id was read carries the agent id for the request log.

#include <memory>
#include <optional>

#include "api/auth/api_user.h"
#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"
#include "types/identity/ids.h"
#include "types/l10n/error_translator.h"

namespace corvexa::api::routes::system {

// Nothing when the caller may touch the agent's key-value data: no caller,
// an admin or owner (any id, also one no agent has), or a viewer or user
// whose name equals the agent's manifest author with ASCII letters folded.
// Otherwise 404 "api-error-agent-not-found".
std::optional<HttpResponse> assert_kv_owner_or_admin(const AppState& state, const types::RadurId& radur,
                                                     const std::optional<AuthenticatedApiUser>& caller,
                                                     const types::l10n::ErrorTranslator& translator);

HttpResponse get_radur_kv(const AppState& state, const HttpRequest& request);
HttpResponse get_radur_kv_key(const AppState& state, const HttpRequest& request);
// The body's member "value" when the body is an object that has one (null
// included), else the whole body; answers {"status": "stored", "key": key}.
HttpResponse set_radur_kv_key(const AppState& state, const HttpRequest& request);
HttpResponse delete_radur_kv_key(const AppState& state, const HttpRequest& request);

// GET "/agents/{id}/memory/export": {"radur_id", "version": 1, "kv": {key:
// value, ...}} of an agent the registry knows (404 otherwise, for every
// caller), behind the same ownership rule.
HttpResponse export_radur_memory(const AppState& state, const HttpRequest& request);
// POST "/agents/{id}/memory/import": writes each member of the body's "kv"
// object in order, after deleting every key when "clear_existing" is true;
// {"status": "imported", "keys_imported": n}, or "partial" with the
// "failed_keys" whose writes failed (the others stay written).
HttpResponse import_radur_memory(const AppState& state, const HttpRequest& request);

void register_memory_kv_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::system
