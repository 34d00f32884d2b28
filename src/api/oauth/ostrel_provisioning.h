#pragma once

// After a sign-in through the build's own gateway, which is also an LLM
// provider: when the account holds no real API key and no paid
// subscription, ask the gateway for a trial key, keep it in secrets.env as
// OSTREL_API_KEY and in the environment overlay, and take the gateway off
// the suppressed providers. Runs detached; its outcome is only logged, and
// neither the access token nor the key ever reaches a log line.

#include <string>

#include "api/server/app_state.h"
#include "core/json.h"

namespace corvexa::api {

// The key list of a gateway "/api-keys" answer: the body when it is an
// array, else the first of "data", "items", "keys", "api_keys" present when
// that is an array; nothing otherwise.
const Json* gateway_key_items(const Json& listing);
// Whether the listing holds a key that is not a trial key.
bool has_real_api_key(const Json& listing);
// Whether a "/subscriptions" answer shows an active plan other than the
// trial.
bool has_non_trial_subscription(const Json& document);

// One provisioning run, blocking, for `token_url` (whose final "/token"
// gives the gateway's API base) and the account's `access_token`.
void provision_ostrel_api_key(const AppState& state, const std::string& token_url, const std::string& access_token);

// provision_ostrel_api_key on a thread of its own, never joined.
void start_ostrel_provisioning(const AppState& state, std::string token_url, std::string access_token);

}  // namespace corvexa::api
