#pragma once

// GET "/security": the protections the running daemon enforces and how the
// configurable ones are set. Every figure is read from the running state
// when the report is asked for (the request stack as built, the live
// credential tables, the process's own flags), never written in as a
// constant. Callable from any thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/http/message.h"
#include "api/middleware/pipeline.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"
#include "core/json.h"
#include "types/config/sections/rate_limit.h"

namespace corvexa::api::routes::auth {

// The request stack's layer names that carry a protection of the report.
inline constexpr std::string_view kSecurityHeadersLayer = "security_headers";
inline constexpr std::string_view kHostGuardLayer = "host_guard";
inline constexpr std::string_view kCrossSiteLayer = "cross_site";
inline constexpr std::string_view kRequestLoggingLayer = "request_logging";
inline constexpr std::string_view kLoginLimitLayer = "login_rate_limit";
inline constexpr std::string_view kGcraLimitLayer = "gcra_rate_limit";
inline constexpr std::string_view kAuthLayer = "auth";

// True when every entry of `signers`, trimmed, is an Ed25519 public key in
// hexadecimal (64 digits of either case); false for an empty list.
bool manifest_signing_available(const std::vector<std::string>& signers);

// What the stack built from `layers` enforces under `auth`; the router
// records it in AppState before it serves.
EnforcedStack enforced_stack(const AuthState& auth, const std::vector<Layer>& layers);

// The running facts the report is made of.
struct SecurityFacts {
  EnforcedStack stack;
  // Credentials configured now.
  bool master_key_set = false;
  std::size_t user_key_count = 0;
  bool dashboard_credentials = false;
  // Limits as the limiters were built.
  std::uint32_t api_requests_per_minute = 0;
  std::uint32_t login_attempts_per_window = 0;  // per address and per account; 0: off
  bool trust_forwarded_for = false;
  types::RateLimitConfig rate_limit;  // the live section, for the WebSocket limits
  std::vector<std::string> signers;
  bool audit_attached = false;
  std::uint64_t audit_entry_count = 0;
  bool non_dumpable = false;  // the process refuses /proc and ptrace inspection
  bool peer_network_enabled = false;
  bool peer_secret_set = false;
};

// The facts of the running daemon behind `state`.
SecurityFacts running_security_facts(const AppState& state);

// The report of `facts`. "total_features" counts the protections in force.
Json security_status_payload(const SecurityFacts& facts);

HttpResponse security_status(const AppState& state);

void register_security_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::auth
