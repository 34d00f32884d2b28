#pragma once

// The two inbound hooks, for build pipelines, chat bots and scripts:
//   POST "/hooks/wake"   publish a "webhook.wake" event; {"status": "accepted", "mode"}
//   POST "/hooks/radur"  run one turn of an agent; {"status": "completed", ...}
// (also below "/api" and "/api/v1"). Both pass one guard, in this order: the
// body cap of the live `[webhook_triggers] max_payload_bytes` and the JSON
// reader, the `enabled` switch (404 when off or absent), a per-client rate
// limit (429), the bearer token held in the variable `token_env` (401,
// compared in constant time, at least kMinWebhookTokenBytes long), and the
// refusal of a replayed request (409: a request that names a nonce seen in
// the last kReplayWindow, or a timestamp outside that window).

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::triggers {

inline constexpr std::size_t kMinWebhookTokenBytes = 32;
// A request may carry "X-Webhook-Nonce" (at most kMaxNonceBytes) and
// "X-Webhook-Timestamp" (Unix seconds): a nonce is accepted once within the
// window, and a timestamp further than the window from now is refused.
inline constexpr std::chrono::seconds kReplayWindow{300};
inline constexpr std::size_t kMaxNonceBytes = 128;
inline constexpr std::size_t kMaxRememberedNonces = 10000;

// True when the "authorization" header is exactly "Bearer " and the token
// held in the variable `token_env` (which must be kMinWebhookTokenBytes or
// longer), compared in constant time.
bool validate_webhook_token(const Headers& headers, std::string_view token_env);

// True when `client` is over `limit_per_minute` (a GCRA with a burst of the
// limit; 0: never). One limiter per limit value, shared by both hooks.
bool trigger_rate_limited(std::uint32_t limit_per_minute, std::string_view client);

HttpResponse webhook_wake(const AppState& state, const HttpRequest& request);
HttpResponse webhook_radur(const AppState& state, const HttpRequest& request);

void register_hook_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::triggers
