/*
 * Builds the `/security` report in two stages: running_security_facts gathers plain values from
 * AppState and the kernel, then security_status_payload turns them into JSON without touching the
 * state again. The layer-based protections depend on `state.enforced`, which has to hold the
 * result of enforced_stack before a request is served. A protection counts as on when its layer
 * name is in that stack and, for the two limiters, when the limit is also above zero. No state is
 * kept here between requests, so each GET gathers the facts afresh.
 */
#include "api/routes/auth/security_routes.h"

#include <algorithm>
#include <cctype>

#include "api/http/json_body.h"
#include "api/middleware/rate_limit.h"
#include "core/process_guard.h"
#include "core/text.h"
#include "memory/audit/audit_log.h"

namespace corvexa::api::routes::auth {

namespace {

constexpr std::size_t kEd25519PublicKeyHexDigits = 64;
constexpr std::uint64_t kWsMaxMessageBytes = 65536;

// Checks the form only: 64 hex digits spell the 32 bytes of a key, but whether they are a valid
// curve point is not tested. The cast to unsigned char is needed because std::isxdigit is
// undefined for negative char values.
bool is_public_key_hex(std::string_view text) {
  return text.size() == kEd25519PublicKeyHexDigits &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

bool has_layer(const EnforcedStack& stack, std::string_view name) {
  return std::find(stack.layers.begin(), stack.layers.end(), name) != stack.layers.end();
}

// "bearer_token" once any credential is configured; without one, "open"
// when the operator opted out of authentication, else "localhost_only"
// (only the daemon's own user on this host).
std::string_view auth_mode(const SecurityFacts& facts) {
  // A configured credential outranks the opt-out: `allow_no_auth` together with one user key still
  // reports "bearer_token".
  if (facts.master_key_set || facts.user_key_count > 0 || facts.dashboard_credentials) return "bearer_token";
  return facts.stack.allow_no_auth ? "open" : "localhost_only";
}

}  // namespace

bool manifest_signing_available(const std::vector<std::string>& signers) {
  // std::all_of is true for an empty range, so without this check a daemon with no signers would
  // report signing as available.
  if (signers.empty()) return false;
  return std::all_of(signers.begin(), signers.end(),
                     [](const std::string& key) { return is_public_key_hex(core::trim_white_space(key)); });
}

EnforcedStack enforced_stack(const AuthState& auth, const std::vector<Layer>& layers) {
  EnforcedStack out;
  for (const auto& layer : layers) out.layers.push_back(layer.name);
  // Takes the effective setting from AuthState, so the report shows the value in force for reads.
  out.require_auth_for_reads = auth.require_auth_for_reads_effective;
  out.allow_no_auth = auth.allow_no_auth;
  return out;
}

// Needs `state.kernel` to be set. The credential tables and the audit log may be absent; each then
// leaves its fact at false or zero.
SecurityFacts running_security_facts(const AppState& state) {
  SecurityFacts facts;
  facts.stack = state.enforced;
  const CredentialTables& credentials = state.credentials;
  facts.master_key_set = credentials.master_key && credentials.master_key->is_configured();
  if (credentials.user_api_keys) facts.user_key_count = credentials.user_api_keys->snapshot().size();
  facts.dashboard_credentials =
      credentials.dashboard_credentials_configured && credentials.dashboard_credentials_configured->load();
  // The limits come from AppState, not from the config read below, because a config that has
  // changed since startup would not describe the limiters already built.
  facts.api_requests_per_minute = state.api_requests_per_minute;
  facts.login_attempts_per_window = state.auth_rate_limit_per_ip;
  facts.trust_forwarded_for = state.trust_forwarded_for;
  const auto config = state.kernel->config_ref();
  facts.rate_limit = config->rate_limit;
  facts.signers = config->trusted_manifest_signers;
  if (const auto audit = state.kernel->audit_log()) {
    facts.audit_attached = true;
    facts.audit_entry_count = audit->len();
  }
  facts.non_dumpable = core::process_inspection_forbidden();
  facts.peer_network_enabled = config->network_enabled;
  // A secret made only of white space counts as unset, so "   " leaves `wire_hmac_auth` false even
  // with the peer network enabled.
  facts.peer_secret_set = !core::trim_white_space(config->network.shared_secret).empty();
  return facts;
}

Json security_status_payload(const SecurityFacts& facts) {
  const EnforcedStack& stack = facts.stack;
  std::uint64_t in_force = 0;
  // Returns its argument unchanged while adding it to the total, so a flag is reported and counted
  // by one expression. Wrap a new protection's flag in it, but not a mere setting, or
  // `total_features` drifts from the report.
  const auto count = [&in_force](bool on) {
    in_force += on ? 1 : 0;
    return on;
  };

  Json core_protections = Json::object();
  core_protections["authentication"] = count(has_layer(stack, kAuthLayer));
  core_protections["security_headers"] = count(has_layer(stack, kSecurityHeadersLayer));
  core_protections["host_guard"] = count(has_layer(stack, kHostGuardLayer));
  core_protections["cross_site_guard"] = count(has_layer(stack, kCrossSiteLayer));
  core_protections["request_id_tracking"] = count(has_layer(stack, kRequestLoggingLayer));
  core_protections["non_dumpable_process"] = count(facts.non_dumpable);
  core_protections["wire_hmac_auth"] = count(facts.peer_network_enabled && facts.peer_secret_set);

  Json limiter = Json::object();
  // A limiter layer with a limit of 0 is reported as off: the layer present and 0 requests per
  // minute gives `enabled` false and `tokens_per_minute` 0.
  limiter["enabled"] = count(has_layer(stack, kGcraLimitLayer) && facts.api_requests_per_minute > 0);
  limiter["tokens_per_minute"] = facts.api_requests_per_minute;
  limiter["algorithm"] = "GCRA";
  Json login = Json::object();
  login["enabled"] = count(has_layer(stack, kLoginLimitLayer) && facts.login_attempts_per_window > 0);
  login["max_attempts_per_address"] = facts.login_attempts_per_window;
  // One configured number serves both login limits, so the two fields are equal.
  login["max_attempts_per_account"] = facts.login_attempts_per_window;
  login["window_secs"] = kLoginWindow.count();
  login["trust_forwarded_for"] = facts.trust_forwarded_for;
  // The WebSocket and auth sections describe settings and do not pass through `count`, so they
  // leave the total alone.
  Json websocket = Json::object();
  websocket["max_per_ip"] = facts.rate_limit.max_ws_per_ip;
  websocket["idle_timeout_secs"] = facts.rate_limit.ws_idle_timeout_secs;
  websocket["ping_interval_secs"] = facts.rate_limit.ws_ping_interval_secs;
  websocket["max_message_size"] = kWsMaxMessageBytes;
  websocket["max_messages_per_minute"] =
      facts.rate_limit.ws_messages_per_minute;
  Json auth = Json::object();
  auth["mode"] = auth_mode(facts);
  auth["api_key_set"] = facts.master_key_set;
  auth["user_keys"] = facts.user_key_count;
  auth["dashboard_credentials"] = facts.dashboard_credentials;
  auth["require_auth_for_reads"] = stack.require_auth_for_reads;
  auth["allow_no_auth"] = stack.allow_no_auth;
  Json configurable = Json::object();
  configurable["rate_limiter"] = std::move(limiter);
  configurable["login_rate_limit"] = std::move(login);
  configurable["websocket_limits"] = std::move(websocket);
  configurable["auth"] = std::move(auth);

  Json audit = Json::object();
  audit["enabled"] = count(facts.audit_attached);
  audit["algorithm"] = "SHA-256 Merkle Chain";
  audit["entry_count"] = facts.audit_entry_count;
  Json manifest_signing = Json::object();
  manifest_signing["algorithm"] = "Ed25519";
  manifest_signing["available"] = count(manifest_signing_available(facts.signers));
  Json monitoring = Json::object();
  monitoring["audit_trail"] = std::move(audit);
  monitoring["manifest_signing"] = std::move(manifest_signing);

  Json out = Json::object();
  out["core_protections"] = std::move(core_protections);
  out["configurable"] = std::move(configurable);
  out["monitoring"] = std::move(monitoring);
  // Must stay after the last `count` call. Seven core flags, two limiters, the audit trail and
  // manifest signing give a maximum of 11.
  out["total_features"] = in_force;
  return out;
}

HttpResponse security_status(const AppState& state) {
  return json_response(security_status_payload(running_security_facts(state)));
}

void register_security_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  // The handler holds its own shared_ptr, which keeps the state alive for as long as the table
  // keeps the handler.
  table.add("/security", Method::Get, [state](HttpRequest&) { return security_status(*state); });
}

}  // namespace corvexa::api::routes::auth
