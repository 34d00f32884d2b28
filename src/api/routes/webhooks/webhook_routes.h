#pragma once

// The outbound webhook subscriptions over HTTP:
//   GET    "/webhooks"            {"webhooks": [...], "total": n}
//   POST   "/webhooks"            201, the new subscription (Idempotency-Key honoured)
//   GET    "/webhooks/{id}"       one subscription
//   PUT    "/webhooks/{id}"       the changed subscription
//   DELETE "/webhooks/{id}"       204
//   POST   "/webhooks/{id}/test"  one signed test event to its URL
// Secrets are never answered ("***" stands in). The writing methods are
// admitted by the authentication layer for administrators and owners only.

#include <memory>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::webhooks {

inline constexpr std::chrono::seconds kTestDeliveryTimeout{10};

// "sha256=" and the lower-case hex HMAC-SHA256 of `body` under `secret`.
std::string compute_hmac_signature(std::string_view secret, std::string_view body);

void register_webhook_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::webhooks
