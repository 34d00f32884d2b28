/*
 * Keeps the OAuth tokens of MCP servers in the credential vault, renews them when they run out,
 * and registers new clients with an authorization server. Vault entries are addressed by server
 * URL and field name, and the vault helpers open and reload the vault file on each call, so no
 * unlocked vault is kept between calls. A token request starts in load_token, which passes an
 * expired token to refresh_expired_token; that takes a per-URL lock, asks try_refresh for new
 * tokens and saves them through store_tokens. A refresh needs the token endpoint that
 * store_oauth_metadata wrote earlier. Outgoing requests pass the URL guard first, and failed
 * answers are logged only in redacted form.
 */
#include "kernel/mcp/oauth_token_store.h"

#include <charconv>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include "core/digest.h"
#include "core/http/status_text.h"
#include "core/json.h"
#include "core/log.h"
#include "kernel/vault/credential_vault.h"
#include "runtime/mcp/oauth_metadata.h"

namespace corvexa::kernel {
namespace {

using Level = core::log::Level;
using Kind = McpOAuthError::Kind;

// First part of each vault key built here; with another value, entries already stored would no
// longer be found.
constexpr std::string_view kNamespace = "mcp_oauth";

// Uses the wall clock because expires_at is stored in the vault and compared again after a
// restart, which a steady clock's readings would not allow.
std::int64_t now_secs() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Translates vault failures into OAuth ones. An uninitialized vault is told apart from other vault
// errors only by the start of its message, so this match depends on that wording. The locked case
// carries no text, and kinds not listed fall back to VaultCrypto.
McpOAuthError map_vault_error(const ExtensionError& error) {
  switch (error.kind()) {
    case ExtensionError::Kind::VaultLocked:
      return {Kind::VaultLocked, {}};
    case ExtensionError::Kind::Vault:
      if (error.text().starts_with("Vault not initialized")) return {Kind::VaultKeyNotFound, error.text()};
      return {Kind::VaultCrypto, error.text()};
    case ExtensionError::Kind::Io:
      return {Kind::VaultIo, error.text()};
    default:
      return {Kind::VaultCrypto, error.display()};
  }
}

// The unlocked vault of `home`, or none when its file does not exist.
std::expected<std::optional<std::unique_ptr<CredentialVault>>, McpOAuthError> open_vault(
    const std::filesystem::path& home, bool create) {
  // With create unset, a missing file yields an empty optional and each caller decides what that
  // means; with create set, the file is made first and then loaded like an existing one.
  auto vault = std::make_unique<CredentialVault>(home / kVaultFileName);
  if (!vault->exists()) {
    if (!create) return std::optional<std::unique_ptr<CredentialVault>>();
    // A failed init is forgiven when the file exists afterwards, as when another caller created it
    // in the meantime; the reload below then decides whether it can be used.
    if (auto made = vault->init(); !made && vault->exists() == false) return std::unexpected(map_vault_error(made.error()));
  }
  if (auto loaded = vault->reload(); !loaded) return std::unexpected(map_vault_error(loaded.error()));
  return std::optional(std::move(vault));
}

// Accepts a text only when all of it is one number: "4600" gives 4600, while "", "4600s" and a
// value too large for 64 bits give none.
std::optional<std::int64_t> parse_secs(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Passes tabs and the ASCII range 32 to 126. The cast to unsigned keeps bytes above 127 from
// turning negative where char is signed.
bool printable(std::string_view text) {
  return std::ranges::all_of(text, [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 32 && u <= 126);
  });
}

// Gives a text such as "400 Bad Request", or the bare number when no reason phrase is known for
// the status.
std::string status_display(std::uint16_t status) {
  const std::string_view reason = core::http::reason_phrase(status);
  return reason.empty() ? std::to_string(status) : std::to_string(status) + " " + std::string(reason);
}

// One mutex per server URL that ever needed a refresh; entries stay.
std::shared_ptr<std::mutex> refresh_lock_for(std::string_view server_url) {
  static std::mutex registry_mutex;
  // Allocated once and never deleted, so that a thread still refreshing during program exit does
  // not meet a destroyed map.
  static auto* registry = new std::map<std::string, std::shared_ptr<std::mutex>, std::less<>>();
  std::lock_guard lock(registry_mutex);
  auto found = registry->find(server_url);
  if (found == registry->end()) found = registry->emplace(std::string(server_url), std::make_shared<std::mutex>()).first;
  return found->second;
}

// The fields clear_tokens removes at sign-out. A field newly stored per server must be added here
// too, or it stays in the vault after sign-out.
constexpr std::string_view kServerFields[] = {"access_token", "refresh_token", "expires_at",  "token_endpoint",
                                              "client_id",    "client_secret", "pkce_verifier", "pkce_state",
                                              "redirect_uri"};

}  // namespace

// Joins the parts with colons, so field access_token of scope S becomes
// "mcp_oauth:S:access_token". A URL holds colons itself, so a key cannot be split back at its
// first colons.
std::string vault_key(std::string_view scope, std::string_view field) {
  return std::string(kNamespace) + ":" + std::string(scope) + ":" + std::string(field);
}

// Treats a missing vault file as an error, unlike vault_get_optional, for callers that must tell
// an absent vault from an absent key.
std::expected<std::optional<std::string>, McpOAuthError> vault_get(const std::filesystem::path& home,
                                                                   std::string_view key) {
  auto vault = open_vault(home, false);
  if (!vault) return std::unexpected(vault.error());
  if (!*vault) {
    return std::unexpected(McpOAuthError{Kind::VaultKeyNotFound,
                                         "vault file not initialized; key " + std::string(key) + " unreachable"});
  }
  return (**vault)->get(key);
}

// Treats a missing vault file like a missing key: both give an empty optional, so a server that
// never signed in simply has no token. A vault that exists but cannot be opened is still an error.
std::expected<std::optional<std::string>, McpOAuthError> vault_get_optional(const std::filesystem::path& home,
                                                                            std::string_view key) {
  auto vault = open_vault(home, false);
  if (!vault) return std::unexpected(vault.error());
  if (!*vault) return std::optional<std::string>();
  return (**vault)->get(key);
}

// Folds a vault failure into an absent value after logging it, so the caller cannot tell the two
// apart. try_refresh uses it for stored metadata, where an absent endpoint ends the refresh and an
// absent client field is left out of the request.
std::optional<std::string> vault_get_or_warn(const std::filesystem::path& home, std::string_view key) {
  auto value = vault_get_optional(home, key);
  if (value) return std::move(*value);
  core::log::event(Level::Warn,
                   "MCP OAuth vault_get_or_warn: vault unlock failed \u2014 returning None. Check that "
                   "CORVEXA_VAULT_KEY is set.",
                   {{"key", key}, {"error", value.error().text()}});
  return std::nullopt;
}

// The one helper that creates the vault, so the file comes into being with the first value stored.
std::expected<void, McpOAuthError> vault_set(const std::filesystem::path& home, std::string_view key,
                                             std::string_view value) {
  auto vault = open_vault(home, true);
  if (!vault) return std::unexpected(vault.error());
  if (!*vault) return std::unexpected(McpOAuthError{Kind::VaultCrypto, "the vault file could not be created"});
  if (auto set = (**vault)->set(key, value); !set) return std::unexpected(map_vault_error(set.error()));
  return {};
}

// A missing vault file answers false rather than an error, which lets clear_tokens succeed when
// nothing was ever stored.
std::expected<bool, McpOAuthError> vault_remove(const std::filesystem::path& home, std::string_view key) {
  auto vault = open_vault(home, false);
  if (!vault) return std::unexpected(vault.error());
  if (!*vault) return false;
  auto removed = (**vault)->remove(key);
  if (!removed) return std::unexpected(map_vault_error(removed.error()));
  return *removed;
}

// Counts a token as expired kTokenExpiryMarginSecs early, so that it does not run out on the way
// to the server. With a margin of m seconds, a token ending at 1000 is expired from 1000 - m on,
// that second included.
bool is_expired(std::int64_t expires_at, std::int64_t now) { return now >= expires_at - kTokenExpiryMarginSecs; }

std::string RedactedTokenEndpointResponse::display() const {
  return "status=" + std::to_string(status) + " content_type=" + content_type.value_or("<none>") +
         " body_sha256_prefix=" + body_sha256_prefix + " body_len=" + std::to_string(body_len);
}

// Reduces an answer to what may be logged, since a token endpoint's body can contain tokens. The
// length and the first 16 hex digits of the hash still let two log lines be recognised as the same
// body.
RedactedTokenEndpointResponse redact_token_endpoint_response(std::uint16_t status,
                                                             std::optional<std::string_view> content_type,
                                                             std::string_view body) {
  RedactedTokenEndpointResponse out;
  out.status = status;
  if (content_type && printable(*content_type)) out.content_type = std::string(*content_type);
  out.body_len = body.size();
  out.body_sha256_prefix = core::sha256_hex(body).substr(0, 16);
  return out;
}

std::string RefreshError::text() const {
  switch (kind) {
    case Kind::Revoked:
      return "refresh token revoked (invalid_grant)";
    case Kind::Transient:
      return "transient refresh failure: " + detail;
    case Kind::Permanent:
      return "permanent refresh failure: " + detail;
  }
  return detail;
}

// Decides how refresh_expired_token reacts. Status 400 with a JSON error of invalid_grant is
// Revoked, 503 is Transient, and 401 or a 400 with any other body is Permanent. The detail names
// the status only and never quotes the body.
RefreshError classify_refresh_failure(std::uint16_t status, std::string_view body) {
  if (status == 400) {
    // Parsing without exceptions turns a malformed body into a value that is not an object, so it
    // falls through to the status rules below. The contains test must come before the lookup,
    // because reading a missing key of a const object is undefined.
    const Json parsed = Json::parse(body, nullptr, false);
    if (parsed.is_object() && parsed.contains("error") && parsed["error"] == "invalid_grant") {
      return {RefreshError::Kind::Revoked, {}};
    }
  }
  const std::string detail = "token endpoint returned HTTP " + status_display(status);
  if (status >= 500 && status <= 599) return {RefreshError::Kind::Transient, detail};
  return {RefreshError::Kind::Permanent, detail};
}

// Names and values are encoded before they are joined, so that a separator inside a secret is not
// read as the start of another field.
std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += runtime::mcp::percent_encode_param(name) + "=" + runtime::mcp::percent_encode_param(value);
  }
  return out;
}

KernelOAuthProvider::KernelOAuthProvider(std::filesystem::path home_dir,
                                         std::function<std::vector<std::string>()> exempt)
    : home_dir_(std::move(home_dir)), exempt_(std::move(exempt)) {}

// Has three outcomes: a token to use, an empty optional when there is none and the user has to
// sign in, or an error when the vault or the refresh failed.
std::expected<std::optional<std::string>, McpOAuthError> KernelOAuthProvider::load_token(std::string_view server_url) {
  auto token = vault_get_optional(home_dir_, vault_key(server_url, "access_token"));
  // Hands on both a vault error and a missing token unchanged; without an access token no refresh
  // is tried, even if a refresh token is stored.
  if (!token || !*token) return token;
  auto expires = vault_get_optional(home_dir_, vault_key(server_url, "expires_at"));
  if (!expires) return std::unexpected(expires.error());
  // No stored expiry means the server gave no lifetime (store_tokens removes the entry then), so
  // the token is used as it is.
  if (!*expires) return token;
  const auto at = parse_secs(**expires);
  // An expiry that does not parse is treated like a missing one: the token is returned rather than
  // refreshed.
  if (!at || !is_expired(*at, now_secs())) return token;
  core::log::event(Level::Debug, "MCP OAuth token expired or near expiry, attempting refresh", {{"server", server_url}});
  return refresh_expired_token(server_url);
}

std::expected<std::optional<std::string>, McpOAuthError> KernelOAuthProvider::refresh_expired_token(
    std::string_view server_url) {
  const std::shared_ptr<std::mutex> lock_handle = refresh_lock_for(server_url);
  // Held across the network request on purpose. Servers may replace the refresh token at each use,
  // so two callers sending the same one at once could make the second fail as revoked.
  std::lock_guard refreshing(*lock_handle);
  // The expiry is read again under the lock, because the caller's reading may date from before
  // another thread finished its refresh. Without this, each waiting caller would refresh once
  // more.
  auto expires = vault_get_optional(home_dir_, vault_key(server_url, "expires_at"));
  if (!expires) return std::unexpected(expires.error());
  if (*expires) {
    if (const auto at = parse_secs(**expires); at && !is_expired(*at, now_secs())) {
      core::log::event(Level::Debug, "MCP OAuth token already refreshed by a concurrent caller; reusing it");
      return vault_get_optional(home_dir_, vault_key(server_url, "access_token"));
    }
  }
  auto refresh = vault_get_optional(home_dir_, vault_key(server_url, "refresh_token"));
  if (!refresh) return std::unexpected(refresh.error());
  // Without a refresh token the expired access token is of no use, so the answer is "no token" and
  // not an error.
  if (!*refresh) return std::optional<std::string>();
  auto tokens = try_refresh(server_url, **refresh);
  if (tokens) {
    // A failed store is only logged, since the new token is valid and this caller can use it.
    // Later callers read the vault and see whatever was written before the failure.
    if (auto stored = store_tokens(server_url, *tokens); !stored) {
      core::log::event(Level::Warn, "Failed to store refreshed tokens", {{"error", stored.error().text()}});
    }
    return std::optional(tokens->access_token);
  }
  // A revoked grant cannot be renewed by trying again, so it reads as "no token", which calls for
  // a new sign-in. Other failures are returned as errors, and the stored refresh token stays for a
  // later attempt.
  if (tokens.error().kind == RefreshError::Kind::Revoked) {
    core::log::event(Level::Warn, "MCP OAuth refresh token revoked; re-auth required", {{"server", server_url}});
    return std::optional<std::string>();
  }
  core::log::event(Level::Warn, "MCP OAuth token refresh failed (keeping refresh token)",
                   {{"server", server_url}, {"error", tokens.error().text()}});
  return std::unexpected(McpOAuthError{Kind::TokenRefresh, tokens.error().text()});
}

// Makes one refresh request and stores nothing; the caller must hold the server's refresh lock and
// save the result. The kind of the error tells whether trying again can help.
std::expected<types::OAuthTokens, RefreshError> KernelOAuthProvider::try_refresh(std::string_view server_url,
                                                                                const std::string& refresh_token) const {
  const auto endpoint = vault_get_or_warn(home_dir_, vault_key(server_url, "token_endpoint"));
  if (!endpoint) return std::unexpected(RefreshError{RefreshError::Kind::Permanent, "No token_endpoint stored for refresh"});
  const std::vector<std::string> exempt = exemptions();
  // The endpoint comes from stored metadata, so it is checked again at each use. The same
  // exemption list goes to the guarded request below, so both checks judge by the same hosts.
  if (auto refused = runtime::mcp::is_ssrf_blocked_url(*endpoint, exempt)) {
    return std::unexpected(
        RefreshError{RefreshError::Kind::Permanent, "SSRF: token_endpoint rejected for refresh: " + *refused});
  }
  const auto client_id = vault_get_or_warn(home_dir_, vault_key(server_url, "client_id"));
  const auto client_secret = vault_get_or_warn(home_dir_, vault_key(server_url, "client_secret"));
  std::vector<std::pair<std::string, std::string>> fields = {{"grant_type", "refresh_token"},
                                                             {"refresh_token", refresh_token}};
  // Client fields are sent only when stored. A client registered through register_client uses no
  // secret, so its request carries the client_id alone.
  if (client_id) fields.emplace_back("client_id", *client_id);
  if (client_secret) fields.emplace_back("client_secret", *client_secret);
  core::http::Request request;
  request.method = core::http::Method::Post;
  request.url = *endpoint;
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  request.body = form_body(fields);
  auto response = runtime::mcp::guarded_oauth_request(std::move(request), exempt);
  if (!response) {
    // InvalidRequest is taken as the guard refusing the URL, which a retry would not change, hence
    // Permanent. Timeouts and other transport errors are Transient.
    if (response.error().kind == core::http::HttpErrorKind::InvalidRequest) {
      return std::unexpected(RefreshError{RefreshError::Kind::Permanent,
                                          "SSRF: token_endpoint rejected for refresh: " + response.error().detail});
    }
    const bool timed_out = response.error().kind == core::http::HttpErrorKind::Timeout;
    return std::unexpected(RefreshError{RefreshError::Kind::Transient, std::string(timed_out ? "refresh request timed out: "
                                                                                             : "refresh request failed: ") +
                                                                           response.error().display()});
  }
  if (response->is_success()) {
    auto tokens = types::oauth_tokens_from_json(response->body);
    // A success status with an unreadable body is Permanent; the tokens on the vault side are left
    // as they were.
    if (!tokens) {
      return std::unexpected(
          RefreshError{RefreshError::Kind::Permanent, "failed to parse refresh response: " + tokens.error().display()});
    }
    return std::move(*tokens);
  }
  const auto redacted = redact_token_endpoint_response(response->status, response->header("Content-Type"), response->body);
  core::log::event(Level::Warn, "MCP OAuth token refresh failed (non-success status)",
                   {{"redacted_response", redacted.display()}});
  return std::unexpected(classify_refresh_failure(response->status, response->body));
}

// Writes the fields one after another and returns at the first failure, leaving earlier writes in
// place. The expiry goes last, so a waiting refresh that sees a fresh expires_at also finds the
// new access token.
std::expected<void, McpOAuthError> KernelOAuthProvider::store_tokens(std::string_view server_url,
                                                                     const types::OAuthTokens& tokens) {
  if (auto set = vault_set(home_dir_, vault_key(server_url, "access_token"), tokens.access_token); !set) return set;
  // A refresh answer may omit the refresh token, which means the old one stays valid; the stored
  // one is therefore kept and not removed.
  if (tokens.refresh_token) {
    if (auto set = vault_set(home_dir_, vault_key(server_url, "refresh_token"), *tokens.refresh_token); !set) return set;
  }
  // The lifetime is stored as a point in time: 3600 seconds received at 1000 gives "4600". A
  // lifetime that is not positive removes the entry instead, because an expiry left from the
  // previous token would make the new one look expired.
  if (tokens.expires_in > 0) {
    const std::int64_t at = now_secs() + static_cast<std::int64_t>(tokens.expires_in);
    if (auto set = vault_set(home_dir_, vault_key(server_url, "expires_at"), std::to_string(at)); !set) return set;
  } else if (auto removed = vault_remove(home_dir_, vault_key(server_url, "expires_at")); !removed) {
    return std::unexpected(removed.error());
  }
  core::log::event(Level::Debug, "MCP OAuth tokens stored in vault", {{"server", server_url}});
  return {};
}

// Keeps what later refreshes need once the sign-in is over. Without a client_id, one stored
// earlier stays in place.
std::expected<void, McpOAuthError> KernelOAuthProvider::store_oauth_metadata(std::string_view server_url,
                                                                             std::string_view token_endpoint,
                                                                             const std::optional<std::string>& client_id) {
  if (auto set = vault_set(home_dir_, vault_key(server_url, "token_endpoint"), token_endpoint); !set) return set;
  if (client_id) {
    if (auto set = vault_set(home_dir_, vault_key(server_url, "client_id"), *client_id); !set) return set;
  }
  core::log::event(Level::Debug, "MCP OAuth metadata persisted to vault", {{"server", server_url}});
  return {};
}

// Goes on after a failed removal so that as much as possible is cleared, then reports all failures
// together. Fields that were not stored count as removed, so calling it twice is harmless.
std::expected<void, McpOAuthError> KernelOAuthProvider::clear_tokens(std::string_view server_url) {
  std::vector<std::string> failures;
  bool first_locked = false;
  for (const std::string_view field : kServerFields) {
    auto removed = vault_remove(home_dir_, vault_key(server_url, field));
    if (removed) continue;
    core::log::event(Level::Warn, "MCP OAuth clear_tokens: vault_remove failed",
                     {{"server", server_url}, {"field", field}, {"error", removed.error().text()}});
    if (failures.empty() && removed.error().kind == Kind::VaultLocked) first_locked = true;
    failures.push_back(std::string(field) + ": " + removed.error().text());
  }
  if (failures.empty()) {
    core::log::event(Level::Debug, "MCP OAuth tokens cleared from vault", {{"server", server_url}});
    return {};
  }
  // Answers VaultLocked only when the first failure was of that kind and each failure text says
  // so. If the first is locked and a later one is an I/O failure, the answer is VaultCrypto with
  // the details of both. The text match relies on the wording of the locked error.
  if (first_locked &&
      std::ranges::all_of(failures, [](const std::string& f) { return f.find("vault is locked") != std::string::npos; })) {
    return std::unexpected(McpOAuthError{Kind::VaultLocked, {}});
  }
  std::string details;
  for (const std::string& f : failures) details += (details.empty() ? "" : "; ") + f;
  return std::unexpected(McpOAuthError{Kind::VaultCrypto, "Sign-out failed to fully clear vault for " +
                                                              std::string(server_url) +
                                                              "; tokens may still be valid. Retry. Details: " + details});
}

// Registers a client dynamically and returns its client_id without storing it;
// store_oauth_metadata is what writes a client_id to the vault.
std::expected<std::string, std::string> KernelOAuthProvider::register_client(std::string_view registration_endpoint,
                                                                             std::string_view redirect_uri) const {
  const std::vector<std::string> exempt = exemptions();
  if (auto refused = runtime::mcp::is_ssrf_blocked_url(registration_endpoint, exempt)) {
    return std::unexpected("SSRF: registration_endpoint rejected: " + *refused);
  }
  // Auth method "none" declares a public client, which has no secret to keep. The refresh_token
  // grant is requested along with the code grant so that the tokens can be renewed later.
  const Json body = {{"client_name", "Corvexa"},
                     {"redirect_uris", Json::array({std::string(redirect_uri)})},
                     {"grant_types", Json::array({"authorization_code", "refresh_token"})},
                     {"response_types", Json::array({"code"})},
                     {"token_endpoint_auth_method", "none"}};
  core::http::Request request;
  request.method = core::http::Method::Post;
  request.url = std::string(registration_endpoint);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = body.dump();
  auto response = runtime::mcp::guarded_oauth_request(std::move(request), exempt);
  if (!response) {
    // A refusal by the guard during the request is worded like the check above, so the caller sees
    // the same message for both.
    if (response.error().kind == core::http::HttpErrorKind::InvalidRequest) {
      return std::unexpected("SSRF: registration_endpoint rejected: " + response.error().detail);
    }
    return std::unexpected("Client registration request failed: " + response.error().display());
  }
  if (!response->is_success()) {
    const auto redacted =
        redact_token_endpoint_response(response->status, response->header("Content-Type"), response->body);
    core::log::event(Level::Warn, "MCP OAuth Dynamic Client Registration failed (non-success status)",
                     {{"redacted_response", redacted.display()}});
    return std::unexpected("Client registration failed (HTTP " + status_display(response->status) + ")");
  }
  // Parsed without exceptions, so a malformed answer arrives as a discarded value and becomes an
  // error text instead of a throw.
  const Json answer = Json::parse(response->body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) {
    return std::unexpected(std::string("Failed to parse registration response: the answer is not a JSON object"));
  }
  const auto id = answer.find("client_id");
  // A client_id of another type, such as a number, is reported as missing, since the conversion to
  // a string below would throw on it.
  if (id == answer.end() || !id->is_string()) {
    return std::unexpected(std::string("Failed to parse registration response: missing field `client_id`"));
  }
  return id->get<std::string>();
}

}  // namespace corvexa::kernel
