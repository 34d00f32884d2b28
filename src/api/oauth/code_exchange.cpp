/*
 * Completes a sign-in at an identity provider: it trades the authorization code for tokens,
 * establishes who the user is and opens a dashboard session. Claims come from a validated ID token
 * where one can be checked, or else from the userinfo document, which is brought into the same
 * claims structure so that the later checks handle both alike. The checks run before anything is
 * stored: e-mail verification, allowed domain, subject, then the mapping to a local user. Only
 * after these are the provider's tokens saved, provisioning started where it applies and the
 * session issued. The refresh exchange shares the form posting helper but is a separate entry
 * point.
 */
#include "api/oauth/code_exchange.h"

#include <thread>

#include "api/auth/credential_hash.h"
#include "api/auth/session_store.h"
#include "api/http/json_body.h"
#include "api/oauth/claim_mapping.h"
#include "api/oauth/jwt_validation.h"
#include "api/oauth/ostrel_provisioning.h"
#include "api/oauth/provider_resolution.h"
#include "api/oauth/sso_identity.h"
#include "api/oauth/token_store.h"
#include "api/oauth/userinfo_fetch.h"
#include "api/routes/auth/auth_routes.h"
#include "api/routes/auth/sso_login_routes.h"
#include "api/routes/users/first_sso_owner.h"
#include "core/env.h"
#include "core/http/proxied_client.h"
#include "core/log.h"
#include "core/serde/json_value.h"
#include "core/serde/serde.h"
#include "kernel/mcp/oauth_token_store.h"

namespace corvexa::api {

namespace {

using core::log::Level;

HttpResponse error_reply(unsigned status, std::string_view text) { return json_response(Json{{"error", text}}, status); }

// One fixed text for every refused identity; the actual reason goes to the log only.
HttpResponse not_authorized() {
  return error_reply(403, "This identity is not authorized to sign in to this Radur Ostrel instance");
}

// Keeps the member in the answer with a null value when the claim is absent, so a client sees the
// same set of keys each time.
Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ",") + item;
  return out;
}

// The provider's answer to a grant, before it is read as a token answer.
std::expected<core::http::Response, core::http::HttpError> post_form(const core::http::HttpClient& client,
                                                                     const ResolvedProvider& provider,
                                                                     const std::string& form) {
  // An HTTP error status still arrives here as a response. The error side of the result is for
  // requests that got none, which is why both callers test is_success() separately.
  core::http::Request request;
  request.method = core::http::Method::Post;
  request.url = provider.token_url;
  request.headers = {{"Accept", "application/json"}, {"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = form;
  request.max_body_bytes = kMaxTokenResponseBytes;
  return client.send(request);
}

// A string member of a JSON object that is not empty.
std::optional<std::string> nonempty_text(const Json& object, const char* key) {
  // The body of a failed token request may be any JSON value, such as a list or a bare text, so
  // the type is tested before find().
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

// Needs an object, which claims_from_userinfo makes sure of before its first call. Unlike
// nonempty_text it returns an empty string as a value.
std::optional<std::string> text_member(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// An empty result means that no secret is available, whether the provider names no variable or the
// variable is unset. handle_code_exchange then insists on a PKCE verifier instead.
std::string provider_client_secret(const ResolvedProvider& provider) {
  if (provider.client_secret_env.empty()) return {};
  return core::env_get(provider.client_secret_env).value_or("");
}

// Trades a one-time authorization code for tokens. `redirect_uri` has to be the one used in the
// authorize request, because OAuth makes the token endpoint compare them. Every failure comes back
// as a text that the caller logs, while the client sees only a general message.
std::expected<TokenResponse, std::string> exchange_code(const ResolvedProvider& provider, const std::string& code,
                                                        const std::string& client_secret,
                                                        const std::string& redirect_uri,
                                                        const std::string& code_verifier) {
  std::vector<std::pair<std::string, std::string>> fields = {{"grant_type", "authorization_code"},
                                                             {"code", code},
                                                             {"client_id", provider.client_id},
                                                             {"redirect_uri", redirect_uri}};
  // Absent values are left out rather than sent as empty fields, because an endpoint may read an
  // empty client_secret as a wrong one.
  if (!client_secret.empty()) fields.emplace_back("client_secret", client_secret);
  if (!code_verifier.empty()) fields.emplace_back("code_verifier", code_verifier);
  const auto client = core::http::oauth_client();
  auto response = post_form(*client, provider, kernel::form_body(fields));
  if (!response) return std::unexpected("Token request failed: " + response.error().display());
  if (!response->is_success()) {
    std::string text = "Token endpoint returned HTTP " + std::to_string(response->status);
    // Reading the error body is an extra: if it isn't JSON or has no error text, the status alone
    // is reported. A 400 with error "invalid_grant" and description "expired" gives "Token
    // endpoint returned HTTP 400: invalid_grant (expired)".
    if (auto body = serde::parse_json_value(response->body)) {
      if (auto error = nonempty_text(*body, "error")) {
        text += ": " + *error;
        if (auto description = nonempty_text(*body, "error_description")) text += " (" + *description + ")";
      }
    }
    return std::unexpected(std::move(text));
  }
  auto parsed = core::serde::from_json<TokenResponse>(response->body);
  if (!parsed) return std::unexpected("Failed to parse token response: " + parsed.error().display());
  return std::move(*parsed);
}

std::expected<TokenResponse, std::string> exchange_refresh_token(const ResolvedProvider& provider,
                                                                 const std::string& refresh_token,
                                                                 const std::string& client_secret) {
  // The redirect URI and the code verifier belong to the code grant and have no part in a refresh,
  // so they are neither taken nor sent.
  std::vector<std::pair<std::string, std::string>> fields = {
      {"grant_type", "refresh_token"}, {"refresh_token", refresh_token}, {"client_id", provider.client_id}};
  if (!client_secret.empty()) fields.emplace_back("client_secret", client_secret);
  const auto client = core::http::proxied_client();
  auto response = post_form(*client, provider, kernel::form_body(fields));
  if (!response) return std::unexpected("Refresh token request failed: " + response.error().display());
  if (!response->is_success()) {
    return std::unexpected("Token endpoint returned HTTP " + std::to_string(response->status) +
                           " for refresh: " + response->body);
  }
  auto parsed = core::serde::from_json<TokenResponse>(response->body);
  if (!parsed) return std::unexpected("Failed to parse refresh token response: " + parsed.error().display());
  return std::move(*parsed);
}

IdTokenClaims claims_from_userinfo(const Json& document, const ResolvedProvider& provider) {
  IdTokenClaims claims;
  // Issuer and audience are filled in from the configuration, not from the document: the issuer is
  // the provider's local id, not a URL, and members "iss" and "aud" of the document are ignored.
  claims.iss = provider.id;
  claims.aud = {provider.client_id};
  // Anything but an object leaves the subject empty, and handle_code_exchange turns an empty
  // subject away.
  if (!document.is_object()) return claims;
  claims.sub = text_member(document, "sub").value_or(text_member(document, "id").value_or(""));
  claims.email = text_member(document, "email");
  // Only a JSON boolean counts. A text "true" leaves the claim absent, which a provider that
  // requires verification treats as unverified.
  if (const auto it = document.find("email_verified"); it != document.end() && it->is_boolean()) {
    claims.email_verified = it->get<bool>();
  }
  claims.name = text_member(document, "name");
  // "login" and "avatar_url" stand in for the standard names, for providers whose user document
  // isn't an OIDC one. The standard member wins when it is a string.
  if (!claims.name) claims.name = text_member(document, "login");
  claims.preferred_username = text_member(document, "preferred_username");
  if (!claims.preferred_username) claims.preferred_username = text_member(document, "login");
  claims.picture = text_member(document, "picture");
  if (!claims.picture) claims.picture = text_member(document, "avatar_url");
  // Accepts one text or a list: "admin dev" and ["admin", "dev"] give the same two roles.
  if (const auto it = document.find("roles"); it != document.end()) claims.roles = flatten_claim_value(*it);
  if (const auto it = document.find("groups"); it != document.end()) claims.groups = flatten_claim_value(*it);
  claims.scope = text_member(document, "scope");
  // Members with a field of their own, and the token bookkeeping ones, are kept out of the extra
  // claims. Everything else, including "login" and "preferred_username", is copied there under its
  // own key, where claim paths can reach it.
  static const std::set<std::string> kNamed = {"sub",    "email", "email_verified", "name", "picture",
                                               "roles",  "groups", "scope",         "iss",  "aud",
                                               "iat",    "exp",    "nonce"};
  for (const auto& [key, value] : document.items()) {
    if (!kNamed.contains(key)) claims.extra_claims[key] = value;
  }
  return claims;
}

HttpResponse handle_code_exchange(const std::string& code, const AppState& state,
                                  const types::ExternalAuthConfig& section, const OAuthStatePayload& payload,
                                  const CallbackContext& context) {
  const std::vector<ResolvedProvider> providers = resolve_providers(section);
  // Points into `providers`, so that vector has to stay alive and unchanged until the end of the
  // function.
  const ResolvedProvider* provider = nullptr;
  for (const ResolvedProvider& candidate : providers) {
    if (candidate.id == payload.provider) {
      provider = &candidate;
      break;
    }
  }
  if (provider == nullptr && providers.size() == 1) provider = &providers.front();
  if (provider == nullptr) return error_reply(404, "Unknown auth provider: " + payload.provider);

  const std::string secret = provider_client_secret(*provider);
  // One proof is needed that the caller may redeem the code: a client secret or a PKCE verifier.
  // With a verifier an empty secret is accepted and simply not sent.
  if (secret.empty() && payload.code_verifier.empty()) {
    core::log::event(Level::Warn, "OAuth client secret env var is empty and PKCE verifier is missing",
                     {{"env_var", provider->client_secret_env}, {"provider", provider->id}});
    return error_reply(500, "OAuth client secret not configured");
  }

  // A state without a redirect URI means the configured default. Either way the result is checked
  // against the allowlist before the code leaves this server, so a refused address costs no token
  // request.
  const std::string redirect_uri = payload.redirect_uri.empty() ? provider->redirect_url : payload.redirect_uri;
  const std::vector<std::string> allowed = routes::auth::allowed_redirect_uris(*provider);
  if (std::find(allowed.begin(), allowed.end(), redirect_uri) == allowed.end()) {
    constexpr std::string_view kNotAllowed = "redirect_uri in state is not allowlisted";
    core::log::event(Level::Warn, "OAuth callback rejected: redirect_uri in state is not allowlisted",
                     {{"provider", provider->id}, {"error", kNotAllowed}});
    return error_reply(400, kNotAllowed);
  }

  auto tokens = exchange_code(*provider, code, secret, redirect_uri, payload.code_verifier);
  if (!tokens) {
    core::log::event(Level::Warn, "OAuth token exchange failed",
                     {{"provider", provider->id},
                      {"authorize_redirect_uri", payload.redirect_uri},
                      {"exchange_redirect_uri", redirect_uri},
                      {"configured_redirect_url", provider->redirect_url},
                      {"configured_redirect_urls", joined(provider->redirect_urls)},
                      {"error", tokens.error()}});
    return error_reply(502, "Token exchange failed");
  }
  // Noted here but used only after the identity has been accepted.
  const bool gateway = routes::auth::is_ostrel_provider_id(provider->id);

  std::optional<IdTokenClaims> claims;
  if (tokens->id_token && !tokens->id_token->empty()) {
    if (provider->jwks_uri.empty()) {
      core::log::event(Level::Warn,
                       "Provider supplied id_token but jwks_uri is unset; skipping JWT validation and falling back "
                       "to userinfo. Configure jwks_uri to enforce OIDC nonce binding.");
    } else {
      // A token that fails here ends the sign-in. It doesn't fall back to userinfo, since a bad
      // token would otherwise be treated like a missing one. The nonce is read only after this
      // validation, because until then its value proves nothing.
      auto validated =
          validate_jwt_cached(*tokens->id_token, provider->jwks_uri, provider->audience, provider->issuer_url);
      if (!validated) {
        core::log::event(Level::Warn, "ID token validation failed \u2014 rejecting OAuth callback",
                         {{"error", validated.error()}});
        return error_reply(400, "ID token signature or expiry validation failed");
      }
      // The nonce ties the token to the login this state was made for. Without it a valid token
      // from another login would pass, so a missing nonce is refused just like a different one.
      if (!validated->nonce) {
        core::log::event(Level::Warn,
                         "ID token is missing the nonce claim \u2014 rejecting to prevent nonce-bypass attack");
        return error_reply(400, "ID token missing required nonce claim");
      }
      if (*validated->nonce != payload.nonce) {
        core::log::event(Level::Warn, "Nonce mismatch in ID token");
        return error_reply(400, "Nonce mismatch in ID token");
      }
      claims = std::move(*validated);
    }
  }
  // Reached without claims when the provider sent no ID token or when there was no key address to
  // check it with.
  if (!claims) {
    if (provider->userinfo_url.empty()) return error_reply(502, "No ID token and no userinfo endpoint available");
    auto document = fetch_userinfo(provider->userinfo_url, tokens->access_token);
    if (!document) {
      core::log::event(Level::Debug, "Userinfo fetch failed", {{"error", document.error()}});
      return error_reply(502, "Could not retrieve user info");
    }
    // From here on it makes no difference where the claims came from.
    claims = claims_from_userinfo(*document, *provider);
  }

  // An absent claim is refused as well as a false one; the log tells the two apart.
  if (provider->require_email_verified && claims->email_verified != true) {
    core::log::event(Level::Warn,
                     claims->email_verified ? "OIDC login rejected: email_verified = false"
                                            : "OIDC login rejected: email_verified claim absent",
                     {{"sub", claims->sub}, {"provider", provider->id}});
    return error_reply(403, "Email address not verified by identity provider");
  }
  if (!provider->allowed_domains.empty()) {
    if (!claims->email) return error_reply(403, "Email claim required but not present in token");
    const std::string domain = email_domain(*claims->email);
    if (std::find(provider->allowed_domains.begin(), provider->allowed_domains.end(), domain) ==
        provider->allowed_domains.end()) {
      return json_response(Json{{"error", "Email domain not authorized"}, {"domain", domain}}, 403);
    }
  }
  // The subject is the key under which the tokens are stored below, so users without one would all
  // share the same entry.
  if (claims->sub.empty()) {
    core::log::event(Level::Warn, "External auth login rejected: empty `sub` after claim resolution",
                     {{"provider", provider->id}});
    return error_reply(502, "Identity provider did not return a usable subject identifier");
  }

  const auto config = state.kernel->config_ref();
  auto identity = map_sso_identity(config->dashboard_user, config->users, provider->allowed_subs, *claims);
  // Runs only for an identity that was already mapped and may itself turn it into a failure, so
  // the single test below covers both steps. It comes before the session is issued, so a failure
  // here leaves no session behind.
  if (identity) identity = routes::users::persist_first_sso_owner(*identity, state, *provider, *claims);
  if (!identity) {
    core::log::event(Level::Warn, "SSO identity is not authorized on this instance",
                     {{"sub", claims->sub}, {"provider", provider->id}, {"reason", identity.error()}});
    return not_authorized();
  }
  // The placeholder "none" is for the log event only.
  const std::string domain = claims->email ? email_domain(*claims->email) : std::string("none");
  core::log::event(Level::Info, "External auth login successful",
                   {{"sub", claims->sub},
                    {"local_user", identity->local_user},
                    {"role", identity->role},
                    {"domain", domain},
                    {"provider", provider->id}});

  // This is the life of the provider's access token, with the configured session time as the
  // fallback: an expires_in of 3600 gives one hour. The steady clock keeps the expiry independent
  // of changes to the system time. The dashboard session has its own lifetime and doesn't follow
  // this one.
  const auto lifetime = std::chrono::seconds(tokens->expires_in.value_or(section.session_ttl_secs));
  const auto expires_at = std::chrono::steady_clock::now() + lifetime;
  token_store().store(claims->sub, StoredTokens{tokens->access_token, provider->id, tokens->refresh_token,
                                                std::chrono::steady_clock::now(), expires_at});
  // Uses the fresh access token, so it must not start before the checks above have let the user
  // in.
  if (gateway) start_ostrel_provisioning(state, provider->token_url, tokens->access_token);

  // The session carries the mapped local user and role, not the provider's subject.
  const SessionToken session = issue_dashboard_session(*state.dashboard_sessions, state.kernel->home_dir(),
                                                       identity->local_user, identity->role, unix_now());
  HttpResponse response;
  // A browser gets a page and other clients get JSON. The page contains the session token, so it
  // must not be kept in a cache.
  if (context.browser_page) {
    response.status = 200;
    response.headers.set("content-type", "text/html; charset=utf-8");
    response.headers.set("cache-control", "no-store");
    response.body = sso_completion_page(session.token);
  } else {
    Json user{{"sub", claims->sub},
              {"email", text_or_null(claims->email)},
              {"name", claims->name ? Json(*claims->name) : Json(identity->local_user)},
              {"picture", text_or_null(claims->picture)}};
    Json body{{"token", session.token},
              {"token_type", "Bearer"},
              {"expires_in", kSsoSessionExpiresIn},
              {"provider", provider->id},
              {"user", std::move(user)}};
    // Left out entirely when the provider sent none, unlike the null members of the user object.
    if (tokens->refresh_token) body["refresh_token"] = *tokens->refresh_token;
    response = json_response(body);
  }
  // The cookie goes on both kinds of answer. It is added last because the JSON branch assigns a
  // whole new response, which would drop headers set earlier. The context must carry a request,
  // since the pointer is dereferenced here.
  const std::string cookie = routes::auth::session_cookie_for(session, state, context.client_ip, *context.request);
  for (auto& [name, value] : routes::auth::session_cookie_headers(cookie)) response.headers.add(name, value);
  return response;
}

}  // namespace corvexa::api
