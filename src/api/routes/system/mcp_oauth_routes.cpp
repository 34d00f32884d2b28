/*
 * Signs the user in to MCP servers that need OAuth, using the authorization code flow with PKCE.
 * auth_start finds the server's endpoints, settles the client's identity, stores what the flow
 * needs in the vault and returns the URL to open. The provider then sends the browser to
 * auth_callback, which finds the flow again through the key inside the state parameter, checks it,
 * exchanges the code and stores the tokens. One-time entries are keyed by server URL and flow key,
 * while client id, client secret and tokens belong to the server URL alone. Status and revoke read
 * and reset the outcome.
 */
#include "api/routes/system/mcp_oauth_routes.h"
#include "api/routes/system/mcp_routes.h"

#include <algorithm>
#include <array>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/routes/radur/radur_helpers.h"
#include "core/base64.h"
#include "core/digest.h"
#include "core/env.h"
#include "core/http/http_client.h"
#include "core/json.h"
#include "core/log.h"
#include "core/random.h"
#include "core/text.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/mcp_port.h"
#include "kernel/mcp/mcp_subsystem.h"
#include "kernel/mcp/oauth_token_store.h"
#include "kernel/vault/vault_crypto.h"
#include "runtime/mcp/oauth_metadata.h"
#include "types/config/kernel_config.h"

namespace corvexa::api::routes::system {
namespace {

using Level = core::log::Level;
using runtime::mcp::McpAuthState;
namespace fs = std::filesystem;

// Lists each field auth_start may write for a flow. FlowVaultCleanup walks this list, so a field
// written but not named here would stay in the vault after the flow.
constexpr std::array<std::string_view, 6> kFlowFields = {"pkce_verifier", "pkce_state", "redirect_uri",
                                                         "token_endpoint", "client_id", "issuer_host"};

// The alphabet that needs no escaping in a URL, without padding: the bytes FB FF encode to "+/8="
// and come out as "-_8".
std::string base64url(std::string_view bytes) {
  std::string out = core::base64_encode(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  std::ranges::replace(out, '+', '-');
  std::ranges::replace(out, '/', '_');
  return out;
}

// The caller a flow is bound to: a hash prefix of the user's id, or one
// random value per process for callers without an identity.
std::string caller_fingerprint(const std::optional<AuthenticatedApiUser>& user) {
  // The first 16 hex digits are 64 bits of the digest; the key carries no readable user id.
  if (user) return core::sha256_hex(user->user_id.to_string()).substr(0, 16);
  // Made once and kept until the process ends, so all callers without an identity share it.
  static const std::string anonymous = core::random_token(16);
  return anonymous;
}

// Removes a flow's one-time entries when released while armed.
class FlowVaultCleanup {
 public:
  FlowVaultCleanup(std::string flow_namespace, fs::path home)
      : namespace_(std::move(flow_namespace)), home_(std::move(home)) {}
  // Goes on after a failed removal, so one bad entry does not keep the others in the vault. The
  // log gets the key and the error, not the value.
  ~FlowVaultCleanup() {
    if (!armed_) return;
    for (const std::string_view field : kFlowFields) {
      const std::string key = kernel::vault_key(namespace_, field);
      if (auto removed = kernel::vault_remove(home_, key); !removed) {
        core::log::event(Level::Error, "vault op failed during per-flow PKCE cleanup",
                         {{"target", "audit"}, {"op", "vault_remove"}, {"key", key}, {"error", removed.error().text()}});
      }
    }
  }
  // A copy would be armed too and could remove entries that the disarmed original meant to keep.
  FlowVaultCleanup(const FlowVaultCleanup&) = delete;
  FlowVaultCleanup& operator=(const FlowVaultCleanup&) = delete;
  void disarm() { armed_ = false; }

 private:
  std::string namespace_;
  fs::path home_;
  // Armed from the start, so a return at any point after construction cleans up unless disarm was
  // called.
  bool armed_ = true;
};

// Starts from a bad_request error and replaces only the status; everything else stays as
// bad_request sets it.
ApiErrorResponse error_with(std::uint16_t status, std::string message) {
  ApiErrorResponse error = ApiErrorResponse::bad_request(std::move(message));
  error.status = status;
  return error;
}

HttpResponse not_found(std::string_view name) {
  return to_response(error_with(404, "MCP server '" + std::string(name) + "' not found"));
}

// The first entry of that name wins, and it is moved out, so the result does not depend on the
// list.
std::optional<types::McpServerConfigEntry> find_server(kernel::McpPort& mcp, std::string_view name) {
  for (auto& entry : mcp.effective_mcp_servers()) {
    if (entry.name == name) return std::move(entry);
  }
  return std::nullopt;
}

// Empty when the server has no transport or one without an OAuth URL; auth_start and auth_callback
// refuse such a server.
std::optional<std::string> server_url_of(const types::McpServerConfigEntry& entry) {
  if (!entry.transport) return std::nullopt;
  return kernel::oauth_server_url(*entry.transport);
}

std::string join_spaces(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : " ") + item;
  return out;
}

// Nothing is written to the vault until discovery has succeeded and the client settings have
// passed their checks. Where a failed step sets an auth state, the status route shows that error
// afterwards.
HttpResponse auth_start(kernel::McpPort& mcp, const HttpRequest& request, const std::string& name) {
  const auto entry = find_server(mcp, name);
  if (!entry) return not_found(name);
  const auto server_url = server_url_of(*entry);
  if (!server_url) return to_response(error_with(400, "OAuth is only supported for HTTP/SSE transport MCP servers"));
  // A server without an oauth block is given an empty one, so discovery has to supply the
  // endpoints.
  const types::McpOAuthConfig block = entry->oauth.value_or(types::McpOAuthConfig{});
  const auto config = mcp.config_snapshot();
  const std::vector<std::string>& exempt = config->web.fetch.ssrf_allowed_hosts;
  auto metadata = runtime::mcp::discover_oauth_metadata(*server_url, std::nullopt, block, exempt);
  if (!metadata) {
    mcp.set_mcp_auth_state(name, McpAuthState::error(metadata.error()));
    return to_response(error_with(400, "OAuth discovery failed: " + metadata.error()));
  }
  const auto provider = mcp.mcp_oauth_provider();
  const fs::path home = provider->home_dir();
  // Computed once and used for registration, the flow's entries and the authorization URL. OAuth
  // requires the token request to repeat the same redirect URI, so the callback reads the stored
  // one instead of working it out from its own headers.
  const std::string redirect_uri = oauth_redirect_uri(request.headers, name, config->trusted_hosts, config->api_listen);

  // The id is sought in order: discovery's result, the vault entry for this server URL, then
  // registration further down. A stored id saves registering again at each sign-in.
  std::optional<std::string> client_id = metadata->client_id;
  if (!client_id) client_id = kernel::vault_get_or_warn(home, kernel::vault_key(*server_url, "client_id"));

  // The secret lives in this buffer only, wiped when the request ends.
  std::string secret_value;
  const kernel::vault_crypto::WipeOnExit wipe_secret{secret_value};
  bool has_secret = false;
  if (block.client_secret_env) {
    auto value = core::env_get(*block.client_secret_env);
    if (!value) {
      core::log::event(Level::Warn,
                       "client_secret_env points at an undefined environment variable \u2014 treating as unset and "
                       "clearing any stale vault entry",
                       {{"target", "audit"}, {"op", "client_secret_env_resolve"}, {"env_var", *block.client_secret_env},
                        {"server", name}});
    } else if (value->empty()) {
      core::log::event(Level::Warn,
                       "client_secret_env resolved to an empty value \u2014 treating as unset and clearing any stale "
                       "vault entry",
                       {{"target", "audit"}, {"op", "client_secret_env_resolve"}, {"env_var", *block.client_secret_env},
                        {"server", name}});
    } else {
      secret_value = std::move(*value);
      has_secret = true;
    }
    // The source string is wiped too, because moving a short string copies its characters instead
    // of handing over the buffer.
    if (value) kernel::vault_crypto::wipe(*value);
  }
  // Tests the setting, not has_secret, so a variable that is named but unset is refused as well.
  // It stands before the vault writes, so a refused start leaves the stored secret as it was.
  if (!client_id && metadata->registration_endpoint && block.client_secret_env) {
    core::log::event(Level::Warn,
                     "client_secret_env is set but no client_id is available; refusing to run Dynamic Client "
                     "Registration as a public client for a confidential configuration",
                     {{"target", "audit"}, {"op", "auth_start_misconfig"}, {"server", name}});
    mcp.set_mcp_auth_state(
        name, McpAuthState::error("Confidential OAuth client (client_secret_env set) requires a pre-registered "
                                  "client_id. Dynamic Client Registration only produces public clients. Set "
                                  "`oauth.client_id` in config.toml or remove `client_secret_env` to use public PKCE."));
    return to_response(error_with(400,
                                  "Confidential OAuth (client_secret_env) requires `oauth.client_id` in config.toml; "
                                  "Dynamic Client Registration cannot register a confidential client."));
  }
  // Keyed by the server URL without a flow key, because the callback looks the secret up under the
  // same key.
  const std::string secret_key = kernel::vault_key(*server_url, "client_secret");
  // A failed store ends the start, since the callback would otherwise exchange the code without
  // the secret or with an older one. In the other case a secret from an earlier configuration is
  // removed, so it is not sent with the next exchange; a failure there is only logged.
  if (has_secret) {
    if (auto stored = kernel::vault_set(home, secret_key, secret_value); !stored) {
      core::log::event(Level::Error, "vault op failed persisting MCP client_secret \u2014 aborting auth_start",
                       {{"target", "audit"}, {"op", "vault_set"}, {"key", secret_key}, {"error", stored.error().text()}});
      mcp.set_mcp_auth_state(name, McpAuthState::error("Failed to persist OAuth client secret to vault \u2014 check "
                                                       "CORVEXA_VAULT_KEY and ~/.corvexa permissions."));
      return to_response(error_with(500, "Failed to persist OAuth client secret to vault: " + stored.error().text() +
                                             ". Ensure CORVEXA_VAULT_KEY is set and ~/.corvexa is writable."));
    }
  } else if (auto removed = kernel::vault_remove(home, secret_key); !removed) {
    core::log::event(Level::Warn, "Failed to clear stale client_secret from vault (non-fatal)",
                     {{"target", "audit"}, {"op", "vault_remove"}, {"key", secret_key}, {"error", removed.error().text()},
                      {"server", name}});
  } else if (*removed) {
    core::log::event(Level::Info, "Cleared stale client_secret from vault (env no longer set)",
                     {{"target", "audit"}, {"op", "vault_remove"}, {"key", secret_key}, {"server", name}});
  }
  // With client_secret_env set this point is not reached without a client id, so registration runs
  // only for public clients.
  if (!client_id && metadata->registration_endpoint) {
    core::log::event(Level::Info, "No client_id configured, attempting Dynamic Client Registration",
                     {{"endpoint", *metadata->registration_endpoint}});
    auto registered = provider->register_client(*metadata->registration_endpoint, redirect_uri);
    if (!registered) {
      core::log::event(Level::Warn, "Dynamic Client Registration failed", {{"error", registered.error()}});
      mcp.set_mcp_auth_state(name, McpAuthState::error("Client registration failed: " + registered.error()));
      return to_response(error_with(400, "Dynamic Client Registration failed: " + registered.error()));
    }
    core::log::event(Level::Info, "Dynamic Client Registration succeeded", {{"client_id", *registered}});
    const std::string id_key = kernel::vault_key(*server_url, "client_id");
    // A failed store is logged and the sign-in continues: the id is also written among this flow's
    // own entries, which is where the callback reads it.
    if (auto stored = kernel::vault_set(home, id_key, *registered); !stored) {
      core::log::event(Level::Error, "vault op failed during MCP Dynamic Client Registration persistence",
                       {{"target", "audit"}, {"op", "vault_set"}, {"key", id_key}, {"error", stored.error().text()}});
    }
    client_id = std::move(*registered);
  }

  // The random part gives each start its own namespace, so two sign-ins to one server do not
  // overwrite each other's entries.
  const std::string flow_key = caller_fingerprint(request.user) + "-" + core::random_token(12);
  // 32 bytes encode to 43 characters once the padding is gone, the shortest verifier PKCE permits.
  const std::string verifier = base64url(core::random_bytes(32));
  // The hash covers the verifier's text, not the 32 bytes behind it, and the raw digest is encoded
  // rather than its hex form. The provider repeats this calculation on the verifier it receives,
  // so any other form would fail the exchange.
  const std::string challenge = base64url(core::sha256_raw(verifier));
  // The flow key comes first so that the callback can find the entries, followed by 16 random
  // bytes as 22 characters. The callback cuts at the first dot, so the flow key must not contain
  // one.
  const std::string state = flow_key + "." + base64url(core::random_bytes(16));
  const std::string flow_namespace = *server_url + ":" + flow_key;

  // Created before the first write, so an early return below also removes the fields already
  // stored.
  FlowVaultCleanup cleanup(flow_namespace, home);
  const auto write = [&](std::string_view field, const std::string& value) {
    return kernel::vault_set(home, kernel::vault_key(flow_namespace, field), value);
  };
  if (auto stored = write("pkce_verifier", verifier); !stored) {
    core::log::event(Level::Error, "Failed to store PKCE verifier in vault", {{"error", stored.error().text()}});
    return to_response(error_with(500, "Failed to store auth state: " + stored.error().text() +
                                           ". Ensure CORVEXA_VAULT_KEY is set in Docker."));
  }
  std::vector<std::pair<std::string_view, std::string>> rest = {{"pkce_state", state},
                                                                {"token_endpoint", metadata->token_endpoint}};
  // Pins the host of the server's own URL. Without a host no pin is stored, and the callback then
  // refuses to exchange the code.
  if (const auto host = runtime::mcp::url_host_lower(*server_url)) {
    rest.emplace_back("issuer_host", *host);
  } else {
    core::log::event(Level::Warn, "server_url has no host \u2014 cannot pin issuer for callback",
                     {{"server_url", *server_url}});
  }
  rest.emplace_back("redirect_uri", redirect_uri);
  // Left out when no id is known; the callback then sends no client_id.
  if (client_id) rest.emplace_back("client_id", *client_id);
  for (const auto& [field, value] : rest) {
    if (auto stored = write(field, value); !stored) {
      const std::string what = field == "pkce_state" ? "PKCE state" : std::string(field);
      core::log::event(Level::Error, "Failed to store " + what + " in vault", {{"error", stored.error().text()}});
      return to_response(ApiErrorResponse::internal(std::string(kInternalServerError)));
    }
  }
  // Reached only when each write has succeeded. From here the entries must outlast this request,
  // and the callback's own guard removes them.
  cleanup.disarm();

  std::string auth_url = metadata->authorization_endpoint +
                         "?response_type=code&redirect_uri=" + runtime::mcp::percent_encode_param(redirect_uri) +
                         "&code_challenge=" + runtime::mcp::percent_encode_param(challenge) +
                         "&code_challenge_method=S256&state=" + runtime::mcp::percent_encode_param(state);
  if (client_id) auth_url += "&client_id=" + runtime::mcp::percent_encode_param(*client_id);
  // The scopes travel as one parameter: "read" and "write" are joined to "read write" before
  // encoding.
  if (!metadata->scopes.empty()) auth_url += "&scope=" + runtime::mcp::percent_encode_param(join_spaces(metadata->scopes));
  if (!metadata->user_scopes.empty()) {
    auth_url += "&user_scope=" + runtime::mcp::percent_encode_param(join_spaces(metadata->user_scopes));
  }
  // Set last, so the state turns pending only when the callback has everything it needs in the
  // vault.
  mcp.set_mcp_auth_state(name, McpAuthState::pending_auth(auth_url));
  return json_response(Json{{"auth_url", auth_url}, {"server", name}});
}

// Plain text, so a browser shows markup in a provider's message as characters and does not render
// it. The status is 200 for failed sign-ins as well.
HttpResponse page(std::string body) { return make_response(200, std::move(body), "text/plain; charset=utf-8"); }
HttpResponse auth_failed(std::string_view message) {
  return page("Authorization Failed\n\n" + std::string(message) + "\n\nYou can close this tab.");
}

constexpr std::string_view kStateReadFailed = "Failed to read OAuth state from the credential vault.";
// The browser and the auth state get this fixed sentence; the cause is written to the log.
constexpr std::string_view kExchangeFailed = "Token exchange failed. Check the daemon logs for details.";

// Checks run from cheap to costly: the query alone, then the configured server, then the stored
// state, and only after those the token endpoint's tests and the network request. Tokens are
// stored before the reconnect that uses them.
HttpResponse auth_callback(kernel::McpPort& mcp, const HttpRequest& request, const std::string& name) {
  std::map<std::string, std::string> query;
  for (auto& [key, value] : radur::query_pairs(request.query)) {
    // Parameters other than these four are ignored, even when repeated. One of the four given
    // twice is refused, so there is no question which value counts.
    if (key != "code" && key != "state" && key != "error" && key != "error_description") continue;
    if (query.contains(key)) {
      return make_response(400, "Failed to deserialize query string: duplicate field `" + key + "`",
                           "text/plain; charset=utf-8");
    }
    query.emplace(key, std::move(value));
  }
  const auto member = [&](const char* key) -> std::optional<std::string> {
    const auto found = query.find(key);
    if (found == query.end()) return std::nullopt;
    return found->second;
  };
  const auto state = member("state");
  if (!state) return auth_failed("Missing state parameter.");
  const auto dot = state->find('.');
  // A dot at position 0 would mean an empty flow key. The state "ab-cd.xyz" gives the flow key
  // "ab-cd".
  if (dot == std::string::npos || dot == 0) {
    return auth_failed("Malformed state parameter \u2014 no valid flow ID found. This callback may not have been "
                       "initiated by this server.");
  }
  const std::string flow_key = state->substr(0, dot);
  const auto raw_code = member("code");
  const std::string code = raw_code ? std::string(core::trim_white_space(*raw_code)) : std::string();
  if (code.empty()) return auth_failed("Missing authorization code.");
  const auto entry = find_server(mcp, name);
  if (!entry) return auth_failed("MCP server '" + name + "' not found.");
  const auto server_url = server_url_of(*entry);
  if (!server_url) return auth_failed("Server has no HTTP/SSE transport.");
  // Must be formed exactly as in auth_start. If the server's configured URL has changed since, the
  // entries are not found and the sign-in has to be started again.
  const std::string flow_namespace = *server_url + ":" + flow_key;
  const auto provider = mcp.mcp_oauth_provider();
  const fs::path home = provider->home_dir();
  // This guard is const and so cannot be disarmed: every return from here on, success included,
  // removes the flow's entries. A state value therefore works for one callback only.
  const FlowVaultCleanup cleanup(flow_namespace, home);

  bool read_failed = false;
  // Tells a failed read from an absent entry: both return nothing, but a failure also sets
  // read_failed. The flag is never cleared, so it is tested after each read, before the value is
  // judged missing.
  const auto read = [&](std::string_view field) -> std::optional<std::string> {
    auto value = kernel::vault_get(home, kernel::vault_key(flow_namespace, field));
    if (!value) {
      core::log::event(Level::Error, "vault_get failed during OAuth callback",
                       {{"field", field}, {"error", value.error().text()}});
      read_failed = true;
      return std::nullopt;
    }
    return std::move(*value);
  };
  const auto stored_state = read("pkce_state");
  if (read_failed) return auth_failed(kStateReadFailed);
  if (!stored_state) {
    core::log::event(Level::Error,
                     "PKCE state not found in vault \u2014 vault may not be initialized, CORVEXA_VAULT_KEY not set, "
                     "or unknown flow_id",
                     {{"server", name}, {"server_url", *server_url}, {"flow_id", flow_key}});
    return auth_failed("No pending auth flow found for this flow ID (PKCE state missing from vault). Check that "
                       "CORVEXA_VAULT_KEY is set in your environment.");
  }
  // Compares the whole state, flow key included, in a time that does not show how many leading
  // characters matched.
  if (!core::constant_time_equals(*state, *stored_state)) {
    core::log::event(Level::Warn, "OAuth state validation failed \u2014 possible CSRF or cross-flow replay",
                     {{"server", name}, {"flow_id", flow_key}});
    mcp.set_mcp_auth_state(name, McpAuthState::error("OAuth state mismatch - possible CSRF"));
    return auth_failed("State parameter mismatch. This may indicate a CSRF attack.");
  }
  if (const auto error = member("error")) {
    const std::string message = *error + ": " + member("error_description").value_or("");
    mcp.set_mcp_auth_state(name, McpAuthState::error(message));
    return auth_failed(message);
  }
  const auto verifier = read("pkce_verifier");
  if (read_failed) return auth_failed(kStateReadFailed);
  if (!verifier) return auth_failed("PKCE verifier missing from vault.");
  const auto token_endpoint = read("token_endpoint");
  if (read_failed) return auth_failed(kStateReadFailed);
  if (!token_endpoint) return auth_failed("Token endpoint missing from vault.");
  const auto config = mcp.config_snapshot();
  const std::vector<std::string>& exempt = config->web.fetch.ssrf_allowed_hosts;
  // The endpoint came from discovery and has been in the vault since, so it is tested again right
  // before use, with the same exempt hosts.
  if (auto refused = runtime::mcp::is_ssrf_blocked_url(*token_endpoint, exempt)) {
    return auth_failed("SSRF: token_endpoint rejected for code exchange: " + *refused);
  }
  const auto issuer_host = read("issuer_host");
  if (read_failed) return auth_failed(kStateReadFailed);
  // A missing pin ends the sign-in; skipping the comparison instead would send the code and
  // verifier to an unchecked host.
  if (!issuer_host || issuer_host->empty()) {
    core::log::event(Level::Error, "issuer_host missing from vault \u2014 refusing the token exchange", {{"server", name}});
    return auth_failed("Authorization server host pin missing from vault \u2014 refusing to exchange the auth code. "
                       "Please retry the sign-in from the dashboard.");
  }
  // Accepts the pinned host itself or one under the same registrable domain: with the pin
  // "mcp.example.com", "auth.example.com" matches and "example.org" does not.
  if (!runtime::mcp::token_endpoint_host_matches(*token_endpoint, *issuer_host)) {
    core::log::event(Level::Error,
                     "token_endpoint host failed both exact and same-eTLD+1 checks vs authorization server \u2014 "
                     "refusing token exchange (possible metadata-tamper attack; refs #3713 #4665)",
                     {{"server", name},
                      {"token_endpoint", *token_endpoint},
                      {"issuer_host", *issuer_host},
                      {"token_host", runtime::mcp::url_host_lower(*token_endpoint).value_or("")}});
    mcp.set_mcp_auth_state(name, McpAuthState::error("token_endpoint host mismatch \u2014 refused to exchange auth code"));
    return auth_failed("Token endpoint host does not match the authorization server host. Refusing to exchange the "
                       "auth code.");
  }
  // An absent client id is allowed, unlike the redirect URI below, so only a failed read stops
  // here.
  const auto client_id = read("client_id");
  if (read_failed) return auth_failed(kStateReadFailed);
  const auto redirect_uri = read("redirect_uri");
  if (read_failed) return auth_failed(kStateReadFailed);
  if (!redirect_uri || redirect_uri->empty()) {
    return auth_failed("Redirect URI missing from vault \u2014 auth flow state was lost. Please retry from the dashboard.");
  }
  // The verifier shows that whoever redeems the code also started the flow: the provider hashes it
  // and compares the result with the challenge from the authorization URL.
  std::vector<std::pair<std::string, std::string>> fields = {{"grant_type", "authorization_code"},
                                                             {"code", code},
                                                             {"redirect_uri", *redirect_uri},
                                                             {"code_verifier", *verifier}};
  if (client_id) fields.emplace_back("client_id", *client_id);
  // There are three outcomes: an error stops the sign-in, an empty result means a public client
  // and adds no field, and a value is sent along.
  auto secret = kernel::vault_get(home, kernel::vault_key(*server_url, "client_secret"));
  if (!secret) {
    core::log::event(Level::Error, "Failed to read OAuth client secret from vault", {{"error", secret.error().text()}});
    return auth_failed("Failed to read OAuth credentials from the credential vault.");
  }
  if (*secret) fields.emplace_back("client_secret", **secret);

  core::http::Request exchange;
  exchange.method = core::http::Method::Post;
  exchange.url = *token_endpoint;
  exchange.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  exchange.body = kernel::form_body(fields);
  auto response = runtime::mcp::guarded_oauth_request(std::move(exchange), exempt);
  // Shared by the three ways the exchange can fail, so the auth state and the page always say the
  // same thing.
  const auto exchange_failed = [&] {
    mcp.set_mcp_auth_state(name, McpAuthState::error(std::string(kExchangeFailed)));
    return auth_failed(kExchangeFailed);
  };
  if (!response) {
    core::log::event(Level::Error, "OAuth token exchange request failed", {{"error", response.error().display()}});
    return exchange_failed();
  }
  if (!response->is_success()) {
    // The body may echo credentials, so only a redacted form is logged.
    const auto redacted =
        kernel::redact_token_endpoint_response(response->status, response->header("Content-Type"), response->body);
    core::log::event(Level::Error, "OAuth token exchange returned non-success status",
                     {{"redacted_response", redacted.display()}});
    return exchange_failed();
  }
  auto tokens = types::oauth_tokens_from_json(response->body);
  if (!tokens) {
    // A success body that does not parse may still contain tokens, so it is redacted as well.
    const auto redacted = kernel::redact_token_endpoint_response(200, std::nullopt, response->body);
    core::log::event(Level::Error, "Failed to parse OAuth token response",
                     {{"error", tokens.error().display()}, {"redacted_response", redacted.display()}});
    return exchange_failed();
  }
  // Without stored tokens the sign-in is of no use later, so this failure is reported as an error
  // although the provider accepted the code.
  if (auto stored = provider->store_tokens(*server_url, *tokens); !stored) {
    core::log::event(Level::Error, "Failed to store OAuth tokens", {{"error", stored.error().text()}});
    constexpr std::string_view kNotStored =
        "OAuth succeeded, but tokens could not be stored in the credential vault. Fix vault access and retry sign-in.";
    mcp.set_mcp_auth_state(name, McpAuthState::error(std::string(kNotStored)));
    return auth_failed(kNotStored);
  }
  // The tokens are already stored, so a failure here only costs the data kept for refreshing them
  // and does not undo the sign-in.
  if (auto stored = provider->store_oauth_metadata(*server_url, *token_endpoint, client_id); !stored) {
    core::log::event(Level::Warn, "Failed to persist OAuth metadata for refresh", {{"error", stored.error().text()}});
  }
  // A failed reconnect is logged, and the page still reports success, since the sign-in itself is
  // complete.
  if (auto retried = mcp.retry_mcp_connection(name); !retried) {
    core::log::event(Level::Warn, "MCP reconnect after sign-in failed", {{"server", name}, {"error", retried.error()}});
  }
  return page("Authorization Complete\n\nYou can close this tab.");
}

// A recorded auth state wins. Without one, a live connection shows that no sign-in was needed, and
// a server that is not connected is "unknown".
HttpResponse auth_status(kernel::McpPort& mcp, const std::string& name) {
  if (!find_server(mcp, name)) return not_found(name);
  const auto states = mcp.mcp_auth_states();
  if (const auto found = states.find(name); found != states.end()) {
    return json_response(Json{{"server", name}, {"auth", found->second.to_json()}});
  }
  const auto connections = mcp.mcp_connections();
  const bool connected = std::ranges::any_of(connections, [&](const auto& c) { return c.name == name; });
  return json_response(
      Json{{"server", name}, {"auth", connected ? McpAuthState::not_required().to_json() : Json{{"state", "unknown"}}}});
}

HttpResponse auth_revoke(kernel::McpPort& mcp, const std::string& name) {
  const auto entry = find_server(mcp, name);
  if (!entry) return not_found(name);
  // Tokens are stored under the server URL; a server without one falls back to its name.
  const std::string key = server_url_of(*entry).value_or(name);
  mcp.set_mcp_auth_state(name, McpAuthState::needs_auth());
  (void)mcp.disconnect_mcp_server(name);
  // Set again so that this is the last state written here, whatever the disconnect did to it. Both
  // come before the tokens are cleared, so the session is dropped even when the vault fails.
  mcp.set_mcp_auth_state(name, McpAuthState::needs_auth());
  auto cleared = mcp.mcp_oauth_provider()->clear_tokens(key);
  if (cleared) return json_response(Json{{"server", name}, {"state", "not_required"}});
  const auto& error = cleared.error();
  core::log::event(Level::Error, "auth_revoke: vault clear failed", {{"server", name}, {"error", error.text()}});
  using Kind = runtime::mcp::McpOAuthError::Kind;
  // Each kind gets its own code, so a client can tell a locked vault (423) from one without stored
  // tokens (404) and from failures worth retrying (500). A kind without a case falls through to
  // the general error below.
  switch (error.kind) {
    case Kind::VaultLocked:
      return to_response(ApiErrorResponse::make(
          423, "vault_locked", "Vault is locked \u2014 set CORVEXA_VAULT_KEY before retrying sign-out."));
    case Kind::VaultKeyNotFound:
      return to_response(ApiErrorResponse::make(404, "vault_key_not_found", "No stored tokens to clear: " + error.detail));
    case Kind::VaultIo:
      return to_response(ApiErrorResponse::make(500, "vault_io", "Sign-out failed due to vault I/O error: " +
                                                                     error.detail + ". Tokens may still be valid. Retry."));
    case Kind::VaultCrypto:
      return to_response(ApiErrorResponse::make(
          500, "vault_crypto",
          "Sign-out partially failed: in-memory session cleared but stored tokens may remain in the vault. Retry. "
          "Details: " +
              error.detail));
    case Kind::TokenRefresh:
      return to_response(ApiErrorResponse::make(500, "oauth_refresh_failed",
                                                "Sign-out failed: " + error.detail + ". Tokens may still be valid. Retry."));
  }
  return to_response(ApiErrorResponse::internal(std::string(kInternalServerError)));
}

// Accepts tab and the bytes 0x20 to 0x7E, so line breaks and non-ASCII bytes are refused. An empty
// value passes.
bool visible(std::string_view value) {
  return std::ranges::all_of(value, [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u <= 0x7E);
  });
}

// A value with other bytes is treated as absent, so oauth_redirect_uri moves on to its next
// source.
std::optional<std::string> header_value(const Headers& headers, std::string_view name) {
  const auto value = headers.get(name);
  if (!value || !visible(*value)) return std::nullopt;
  return std::string(*value);
}

}  // namespace

// "example.com:8080" gives "example.com" and "[::1]:4545" gives "[::1]", brackets kept. A value
// without a colon comes back whole.
std::string strip_port(std::string_view value) {
  if (value.starts_with('[')) {
    if (const auto close = value.find(']'); close != std::string_view::npos) return std::string(value.substr(0, close + 1));
  }
  const auto colon = value.rfind(':');
  if (colon == std::string_view::npos) return std::string(value);
  // A port has no dot, so text with one after the last colon belongs to the host, as in an IPv6
  // address that ends in IPv4 form.
  if (value.substr(colon + 1).find('.') != std::string_view::npos) return std::string(value);
  return std::string(value.substr(0, colon));
}

// Ports are dropped on both sides and case is ignored, so "App.Example.com:8443" matches the
// configured "app.example.com". An empty host is never trusted, and loopback names need no
// configuration.
bool host_is_trusted(std::string_view value, std::span<const std::string> trusted_hosts) {
  const std::string host = strip_port(value);
  if (host.empty()) return false;
  const std::string lowered = core::ascii_lower(host);
  if (lowered == "localhost" || lowered == "127.0.0.1" || lowered == "::1" || lowered == "[::1]") return true;
  return std::ranges::any_of(trusted_hosts,
                             [&](const std::string& trusted) { return core::ascii_lower(strip_port(trusted)) == lowered; });
}

// Tries the Origin header, the forwarded host, the Host header and finally the listen address. A
// header counts only when its host is trusted, because the authorization code is sent to the
// address built here.
std::string oauth_redirect_uri(const Headers& headers, std::string_view name, std::span<const std::string> trusted_hosts,
                               std::string_view api_listen) {
  // Must match the callback route registered below, with "/api" in front; changing one alone would
  // send the provider's redirect to a missing route.
  const std::string path = "/api/mcp/servers/" + std::string(name) + "/auth/callback";
  // Browsers send the literal "null" for an origin they will not reveal, so it counts as absent.
  if (const auto origin = header_value(headers, "origin"); origin && !origin->empty() && *origin != "null") {
    const auto sep = origin->find("://");
    if (sep != std::string::npos) {
      const std::string scheme = origin->substr(0, sep);
      const std::string rest = origin->substr(sep + 3);
      const std::string host = rest.substr(0, rest.find_first_of("/?#"));
      if ((scheme == "http" || scheme == "https") && !host.empty() && host_is_trusted(host, trusted_hosts)) {
        return scheme + "://" + host + path;
      }
    }
  }
  if (const auto forwarded = header_value(headers, "x-forwarded-host");
      forwarded && host_is_trusted(*forwarded, trusted_hosts)) {
    const auto proto = header_value(headers, "x-forwarded-proto");
    // A missing or unknown protocol is taken as https.
    const std::string scheme = proto && (*proto == "http" || *proto == "https") ? *proto : "https";
    return scheme + "://" + *forwarded + path;
  }
  if (const auto host = header_value(headers, "host"); host && host_is_trusted(*host, trusted_hosts)) {
    return "http://" + *host + path;
  }
  const auto colon = api_listen.rfind(':');
  // Without a port in the listen setting no address can be built from it, so a fixed local one is
  // used.
  if (colon == std::string_view::npos || colon + 1 == api_listen.size()) return "http://127.0.0.1:4545" + path;
  std::string_view host = api_listen.substr(0, colon);
  const std::string_view port = api_listen.substr(colon + 1);
  std::string_view bare = host;
  while (!bare.empty() && (bare.front() == '[' || bare.front() == ']')) bare.remove_prefix(1);
  while (!bare.empty() && (bare.back() == '[' || bare.back() == ']')) bare.remove_suffix(1);
  const std::string lowered = core::ascii_lower(bare);
  std::string authority_host(host);
  if (bare.empty() || lowered == "0.0.0.0" || lowered == "::") {
    authority_host = "127.0.0.1";
  } else if (lowered == "localhost" || lowered == "127.0.0.1") {
    authority_host = lowered;
  }
  return "http://" + authority_host + ":" + std::string(port) + path;
}

// Each handler copies the name out of the request into a string of its own before calling into the
// port.
void register_mcp_oauth_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  table.add("/mcp/servers/{name}/auth/start", Method::Post, [state](HttpRequest& request) {
    const std::string name(request.param("name").value_or(""));
    return with_mcp_port(*state, [&](kernel::McpPort& mcp) { return auth_start(mcp, request, name); });
  });
  table.add("/mcp/servers/{name}/auth/callback", Method::Get, [state](HttpRequest& request) {
    const std::string name(request.param("name").value_or(""));
    return with_mcp_port(*state, [&](kernel::McpPort& mcp) { return auth_callback(mcp, request, name); });
  });
  table.add("/mcp/servers/{name}/auth/status", Method::Get, [state](HttpRequest& request) {
    const std::string name(request.param("name").value_or(""));
    return with_mcp_port(*state, [&](kernel::McpPort& mcp) { return auth_status(mcp, name); });
  });
  table.add("/mcp/servers/{name}/auth/revoke", Method::Delete, [state](HttpRequest& request) {
    const std::string name(request.param("name").value_or(""));
    return with_mcp_port(*state, [&](kernel::McpPort& mcp) { return auth_revoke(mcp, name); });
  });
}

}  // namespace corvexa::api::routes::system
