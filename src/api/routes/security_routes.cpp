/*
 * Answers GET "/security" with a report of protections, limits and monitoring. security_status
 * gathers the live values (master key, audit length, configuration) and security_status_payload
 * shapes them into JSON from its arguments alone, without needing the server state. Many flags and
 * the sandbox figures are constants written here, not measurements, so a change to the features
 * they describe must be repeated here.
 */
#include "api/routes/security_routes.h"

#include <algorithm>
#include <cctype>

#include "api/http/json_body.h"
#include "api/middleware/rate_limit.h"
#include "core/text.h"
#include "memory/audit/audit_log.h"

namespace corvexa::api::routes {

namespace {

// An Ed25519 public key is 32 bytes, written as two hex digits each.
constexpr std::size_t kEd25519PublicKeyHexDigits = 64;
constexpr std::uint64_t kWsMaxMessageBytes = 65536;
constexpr std::uint64_t kWasmDefaultTimeoutSecs = 30;
constexpr std::uint64_t kWasmDefaultFuelLimit = 1000000;
constexpr std::uint64_t kFeaturesWithoutSigning = 14;

bool is_public_key_hex(std::string_view text) {
  // The cast matters because isxdigit is undefined for negative values, which a plain char may
  // hold for bytes above 0x7F.
  return text.size() == kEd25519PublicKeyHexDigits &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

bool manifest_signing_available(const std::vector<std::string>& signers) {
  // all_of is true for an empty list, so without this test no signers at all would count as
  // signing being available.
  if (signers.empty()) return false;
  // One malformed key makes signing unavailable as a whole. Only the form is tested: 64 hex digits
  // after trimming.
  return std::all_of(signers.begin(), signers.end(),
                     [](const std::string& key) { return is_public_key_hex(core::trim_white_space(key)); });
}

Json security_status_payload(const types::pending::RateLimitConfig& rate_limit, std::uint32_t limiter_per_minute,
                             const std::vector<std::string>& signers, bool no_key_set,
                             std::uint64_t audit_entry_count) {
  Json core_protections = Json::object();
  // These flags are fixed; nothing at run time turns one false.
  for (const char* flag : {"path_traversal", "ssrf_protection", "capability_system", "privilege_escalation_prevention",
                           "subprocess_isolation", "security_headers", "wire_hmac_auth", "request_id_tracking"}) {
    core_protections[flag] = true;
  }
  Json limiter = Json::object();
  limiter["enabled"] = true;
  // Comes from the limiter's own rate, which the caller passes separately, while the websocket
  // limits below are read from the configuration section.
  limiter["tokens_per_minute"] = limiter_per_minute;
  limiter["algorithm"] = "GCRA";
  Json websocket = Json::object();
  // Each of these limits names the default to use when the section has no value for it.
  websocket["max_per_ip"] = section_uint(rate_limit, "max_ws_per_ip", kDefaultMaxWsPerIp);
  websocket["idle_timeout_secs"] = section_uint(rate_limit, "ws_idle_timeout_secs", kDefaultWsIdleTimeoutSecs);
  websocket["ping_interval_secs"] = section_uint(rate_limit, "ws_ping_interval_secs", kDefaultWsPingIntervalSecs);
  websocket["max_message_size"] = kWsMaxMessageBytes;
  websocket["max_messages_per_minute"] =
      section_uint(rate_limit, "ws_messages_per_minute", kDefaultWsMessagesPerMinute);
  Json wasm = Json::object();
  wasm["fuel_metering"] = true;
  wasm["epoch_interruption"] = true;
  wasm["default_timeout_secs"] = kWasmDefaultTimeoutSecs;
  wasm["default_fuel_limit"] = kWasmDefaultFuelLimit;
  Json auth = Json::object();
  // Both members derive from the same flag, so the mode and "api_key_set" can't disagree.
  auth["mode"] = no_key_set ? "localhost_only" : "bearer_token";
  auth["api_key_set"] = !no_key_set;
  Json configurable = Json::object();
  configurable["rate_limiter"] = std::move(limiter);
  configurable["websocket_limits"] = std::move(websocket);
  configurable["wasm_sandbox"] = std::move(wasm);
  configurable["auth"] = std::move(auth);

  // Computed once because it feeds both the "available" member and the feature count.
  const bool signing = manifest_signing_available(signers);
  Json audit = Json::object();
  audit["enabled"] = true;
  audit["algorithm"] = "SHA-256 Merkle Chain";
  audit["entry_count"] = audit_entry_count;
  Json taint = Json::object();
  taint["enabled"] = true;
  taint["tracked_labels"] = Json::array({"ExternalNetwork", "UserInput", "PII", "Secret", "UntrustedRadur"});
  Json manifest_signing = Json::object();
  manifest_signing["algorithm"] = "Ed25519";
  manifest_signing["available"] = signing;
  Json monitoring = Json::object();
  monitoring["audit_trail"] = std::move(audit);
  monitoring["taint_tracking"] = std::move(taint);
  monitoring["manifest_signing"] = std::move(manifest_signing);

  Json out = Json::object();
  out["core_protections"] = std::move(core_protections);
  out["configurable"] = std::move(configurable);
  out["monitoring"] = std::move(monitoring);
  out["secret_zeroization"] = true;
  // Gives 15 when signing is available and 14 otherwise. The base is a constant, not a count of
  // the members above, so adding a flag doesn't change it.
  out["total_features"] = kFeaturesWithoutSigning + (signing ? 1 : 0);
  return out;
}

HttpResponse security_status(const AppState& state) {
  // A key counts as set only when the holder exists and is configured; an absent holder reads as
  // no key.
  const bool key_set = state.credentials.master_key && state.credentials.master_key->is_configured();
  const auto audit = state.kernel->audit_log();
  // Without an audit log the count is reported as 0 and the request still succeeds.
  const std::uint64_t entries = audit ? audit->len() : 0;
  const auto config = state.kernel->config_ref();
  // The key flag is inverted because the payload's parameter is no_key_set.
  const Json body = security_status_payload(config->rate_limit, state.api_requests_per_minute,
                                            config->trusted_manifest_signers, !key_set, entries);
  return json_response(body);
}

void register_security_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  table.add("/security", Method::Get, [state](HttpRequest&) { return security_status(*state); });
}

}  // namespace corvexa::api::routes
