/*
 * Completes external sign-in and renews its tokens. Both callbacks verify the state token, redeem
 * its nonce once through the kernel's connection pool, and only then pass the authorization code
 * to handle_code_exchange; the GET form also requires the browser binding and clears its cookie
 * afterwards. auth_refresh takes a refresh token from the request or looks it up in token_store()
 * by access token, exchanges it at the matching provider, and in the lookup case writes the new
 * tokens back under the same session key. Every route but the script one answers 503 while
 * external authentication is disabled.
 */
#include "api/routes/auth/sso_callback_routes.h"

#include <ctime>
#include <optional>
#include <string>

#include "api/http/json_body.h"
#include "api/oauth/browser_binding.h"
#include "api/oauth/code_exchange.h"
#include "api/oauth/nonce_guard.h"
#include "api/oauth/provider_resolution.h"
#include "api/oauth/sso_identity.h"
#include "api/oauth/state_token.h"
#include "api/oauth/token_store.h"
#include "api/routes/radur/radur_helpers.h"
#include "core/log.h"
#include "core/text.h"

namespace corvexa::api::routes::auth {

namespace {

using core::log::Level;

constexpr std::string_view kLoopback = "127.0.0.1";

// Optional fields keep an absent parameter apart from an empty one, which is also how
// read_callback_query notices a repeat.
struct CallbackQuery {
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;
  std::optional<std::string> error_description;
};

struct CallbackBody {
  std::string code;
  std::string state;
};

constexpr auto serde_describe(serde::Tag<CallbackBody>) {
  using serde::field;
  using R = CallbackBody;
  return serde::record<R>("CallbackBody", field("code", &R::code), field("state", &R::state));
}

// All fields are optional because a caller can identify the session in two ways; auth_refresh
// enforces that at least one token is present.
struct RefreshRequest {
  std::optional<std::string> refresh_token;
  std::optional<std::string> access_token;
  std::optional<std::string> provider;
};

constexpr auto serde_describe(serde::Tag<RefreshRequest>) {
  using serde::field;
  using R = RefreshRequest;
  return serde::record<R>("RefreshRequest", field("refresh_token", &R::refresh_token),
                          field("access_token", &R::access_token), field("provider", &R::provider));
}

HttpResponse error_reply(unsigned status, std::string_view text) { return json_response(Json{{"error", text}}, status); }

HttpResponse not_configured() { return error_reply(503, "External authentication is not configured"); }

HttpResponse invalid_state() { return error_reply(400, "Invalid or expired state parameter"); }

// The four fields of the callback's query; a query that names one of them
// twice counts as naming none.
CallbackQuery read_callback_query(std::string_view query) {
  CallbackQuery out;
  for (auto& [key, value] : radur::query_pairs(query)) {
    std::optional<std::string>* slot = key == "code"                ? &out.code
                                       : key == "state"             ? &out.state
                                       : key == "error"             ? &out.error
                                       : key == "error_description" ? &out.error_description
                                                                    : nullptr;
    if (slot == nullptr) continue;
    // Dropping everything avoids choosing between two values: `code=a&code=b&state=s` yields an
    // empty query, which auth_callback answers with "Missing authorization code". Unknown names
    // are skipped above, so repeating those does no harm.
    if (slot->has_value()) return {};
    *slot = std::move(value);
  }
  return out;
}

// std::time returns -1 when the clock is unavailable; the floor turns that into 0.
std::int64_t unix_seconds() { return std::max<std::int64_t>(0, static_cast<std::int64_t>(std::time(nullptr))); }

// The nonce's one redemption, or the refusal.
std::optional<HttpResponse> consume_oauth_nonce(const AppState& state, std::string_view nonce) {
  const auto claim = claim_oauth_nonce(state.kernel->connection_pool(), nonce, unix_seconds());
  // A claim holding a string means the check itself failed. The callback is then refused with 503,
  // since going on would allow a sign-in whose nonce may already have been used.
  if (const auto* failure = std::get_if<std::string>(&claim)) {
    core::log::event(Level::Warn, "OIDC nonce replay check unavailable; rejecting callback", {{"error", *failure}});
    return error_reply(503, "Sign-in is temporarily unavailable; please retry");
  }
  if (std::get<NonceClaim>(claim) == NonceClaim::AlreadyRedeemed) {
    core::log::event(Level::Warn, "OIDC nonce replay rejected (state.nonce already redeemed)");
    return error_reply(400, "OAuth callback already redeemed; please restart the sign-in flow");
  }
  // An empty result means this call redeemed the nonce and the caller may go on. Nothing here
  // gives it back, so if a later step fails the user has to restart the sign-in.
  return std::nullopt;
}

// Whether a request field holds more than white space.
bool given(const std::optional<std::string>& field) {
  return field && !core::trim_white_space(*field).empty();
}

}  // namespace

HttpResponse auth_callback(const AppState& state, const HttpRequest& request) {
  const CallbackQuery query = read_callback_query(request.query);
  const std::string client_ip = request.peer_address.empty() ? std::string(kLoopback) : request.peer_address;
  const auto config = state.kernel->config_ref();
  if (!config->external_auth.enabled) return not_configured();
  // A provider's refusal is answered before the state is examined, so it spends no nonce.
  if (query.error) {
    return json_response(
        Json{{"error", *query.error}, {"error_description", query.error_description.value_or("unknown")}}, 401);
  }
  if (!query.code || query.code->empty()) return error_reply(400, "Missing authorization code");
  if (!query.state || query.state->empty()) return error_reply(400, "Missing state parameter");
  // The nonce is taken only from a payload that passed verification, so this has to come before
  // both the binding check and the redemption.
  auto payload = verify_state_token(*query.state);
  if (!payload) {
    core::log::event(Level::Warn, "CSRF state validation failed", {{"error", payload.error()}});
    return invalid_state();
  }
  // Checked before the nonce is spent, so a state replayed from another
  // browser leaves the real one's sign-in intact.
  if (!sso_binding_matches(request, payload->nonce)) {
    core::log::event(Level::Warn, "CSRF state validation failed",
                     {{"error", "state was not issued to this browser"}});
    // The client gets the same answer as for a bad state token; only the log tells the two cases
    // apart.
    return invalid_state();
  }
  if (auto refusal = consume_oauth_nonce(state, payload->nonce)) return std::move(*refusal);
  HttpResponse response = handle_code_exchange(*query.code, state, config->external_auth, *payload,
                                               {.request = &request, .client_ip = client_ip, .browser_page = true});
  // Added, not set, because a response can carry several Set-Cookie headers and the exchange may
  // have put its own there.
  response.headers.add("set-cookie", sso_binding_cookie_clear());
  return response;
}

HttpResponse auth_callback_post(const AppState& state, const HttpRequest& request) {
  auto body = read_json_body<CallbackBody>(request);
  // The error of read_json_body is already a complete response. The body is parsed before the
  // enabled check, so a malformed one gets that answer even while external authentication is off.
  if (!body) return std::move(body.error());
  const auto config = state.kernel->config_ref();
  if (!config->external_auth.enabled) return not_configured();
  auto payload = verify_state_token(body->state);
  if (!payload) {
    core::log::event(Level::Warn, "CSRF state validation failed (POST)", {{"error", payload.error()}});
    return invalid_state();
  }
  if (auto refusal = consume_oauth_nonce(state, payload->nonce)) return std::move(*refusal);
  return handle_code_exchange(body->code, state, config->external_auth, *payload,
                              {.request = &request, .client_ip = std::string(kLoopback), .browser_page = false});
}

HttpResponse auth_sso_complete_js() {
  HttpResponse response;
  response.status = 200;
  response.headers.set("content-type", "application/javascript; charset=utf-8");
  // Keeps browsers from running a stored copy of the script after the daemon's own has changed.
  response.headers.set("cache-control", "no-store");
  response.body = std::string(sso_completion_script());
  return response;
}

HttpResponse auth_refresh(const AppState& state, const HttpRequest& request) {
  auto body = read_json_body<RefreshRequest>(request);
  if (!body) return std::move(body.error());
  const auto config = state.kernel->config_ref();
  // A reference into `config`, which must therefore stay in scope until the last use of `section`.
  const types::ExternalAuthConfig& section = config->external_auth;
  if (!section.enabled) return not_configured();
  const std::vector<ResolvedProvider> providers = resolve_providers(section);
  if (!given(body->refresh_token) && !given(body->access_token)) {
    return error_reply(400,
                       "Provide either 'refresh_token', or the 'access_token' issued to this session so the server "
                       "can identify it");
  }
  // Points into `providers`, which must not change while it is in use. It stays null when no
  // configured provider is matched, and the request then ends in a 400 before any exchange.
  const ResolvedProvider* provider = nullptr;
  std::string refresh_token;
  // Set only when the session was found by access token; it decides whether the new tokens are
  // written to the store.
  std::optional<std::string> session_key;
  const auto by_id = [&](std::string_view id) -> const ResolvedProvider* {
    for (const ResolvedProvider& candidate : providers) {
      if (candidate.id == id) return &candidate;
    }
    return nullptr;
  };
  // A refresh token in the request wins over an access token sent with it, and the store is then
  // neither read nor updated.
  if (given(body->refresh_token)) {
    refresh_token = *body->refresh_token;
    if (body->provider) {
      provider = by_id(*body->provider);
    } else if (providers.size() == 1) {
      // The provider can be left out only when exactly one is configured; with two, nothing tells
      // whose token this is.
      provider = &providers.front();
    }
  } else {
    auto found = token_store().find_by_access_token(*body->access_token);
    if (!found) return error_reply(400, "No refreshable session matches the supplied access_token");
    session_key = found->first;
    refresh_token = found->second.refresh_token.value_or("");
    // The provider recorded with the session is used, and a `provider` field in the request is
    // ignored on this path.
    provider = by_id(found->second.provider);
  }
  if (provider == nullptr) return error_reply(400, "Multiple providers configured; please specify 'provider' in the request");

  auto tokens = exchange_refresh_token(*provider, refresh_token, provider_client_secret(*provider));
  if (!tokens) {
    // The cause stays in the debug log; the client sees only a general 502.
    core::log::event(Level::Debug, "Refresh token exchange failed: " + tokens.error());
    return error_reply(502, "Token refresh failed");
  }
  // The provider's own lifetime wins: `expires_in` 3600 with a session TTL of 86400 gives 3600,
  // and the TTL applies only when the provider sends none.
  const std::uint64_t lifetime = tokens->expires_in.value_or(section.session_ttl_secs);
  if (session_key) {
    // The steady clock keeps the stored expiry unaffected by changes to the system time.
    const auto now = std::chrono::steady_clock::now();
    token_store().store(*session_key, StoredTokens{tokens->access_token, provider->id, tokens->refresh_token, now,
                                                   now + std::chrono::seconds(lifetime)});
  }
  core::log::event(Level::Info, "Token refresh successful", {{"provider", provider->id}});
  Json answer{{"token", tokens->access_token}, {"token_type", "Bearer"}, {"expires_in", lifetime}};
  // The field is left out, not sent as null, when the provider issued no new refresh token.
  if (tokens->refresh_token) answer["refresh_token"] = *tokens->refresh_token;
  return json_response(answer);
}

}  // namespace corvexa::api::routes::auth
