#pragma once

// GET "/security": which security features the daemon has and how the
// configurable ones are set. Built afresh for every request; callable from
// any thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"
#include "core/json.h"
#include "types/config/pending_sections.h"

namespace corvexa::api::routes {

// True when every entry of `signers`, trimmed, is an Ed25519 public key in
// hexadecimal (64 digits of either case); false for an empty list.
bool manifest_signing_available(const std::vector<std::string>& signers);

// The report from its inputs: the live `rate_limit` section, the per-minute
// budget the HTTP rate limiter was built with, the trusted signers, whether
// no master key is set, and the audit trail's retained entry count.
Json security_status_payload(const types::pending::RateLimitConfig& rate_limit, std::uint32_t limiter_per_minute,
                             const std::vector<std::string>& signers, bool no_key_set,
                             std::uint64_t audit_entry_count);

HttpResponse security_status(const AppState& state);

void register_security_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes
