/*
 * Finds the OAuth endpoints of an MCP server and decides which of them may be used.
 * discover_oauth_metadata tries the URL from the 401 challenge, then the well-known URL, then the
 * configured endpoints. A document from the first two is fetched through guarded_oauth_request,
 * parsed, checked for refused addresses and compared with the server's domain before the config is
 * merged over it. Any failure in one tier is logged or passed over and leads to the next. The host
 * helpers at the top are shared by these checks and by the later comparison of a token endpoint
 * with its pinned host.
 */
#include "runtime/mcp/oauth_metadata.h"

#include <arpa/inet.h>
#include <libpsl.h>

#include <array>
#include <boost/url/parse.hpp>

#include "core/http/proxied_client.h"
#include "core/http/ssrf.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"

namespace corvexa::runtime::mcp {
namespace {

using Level = core::log::Level;

constexpr std::string_view kWellKnownPath = "/.well-known/oauth-authorization-server";

// Lets a bracketed IPv6 host such as "[::1]" be read by inet_pton, which takes the address without
// brackets.
std::string strip_brackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return std::string(host.substr(1, host.size() - 2));
  return std::string(host);
}

// An empty result means an unknown scheme; well_known_url relies on that to tell the two cases
// apart.
std::string default_port(std::string_view scheme) {
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "ftp") return "21";
  return {};
}

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;  // the scheme's default when the URL names none
  friend bool operator==(const Origin&, const Origin&) = default;
};

std::optional<Origin> origin_of(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return std::nullopt;
  Origin out{core::ascii_lower(parsed->scheme()), core::ascii_lower(parsed->encoded_host_address()),
             std::string(parsed->port())};
  if (out.port.empty()) out.port = default_port(out.scheme);
  return out;
}

// The guard's view of one host: IP literals and "localhost" are classified
// here; a name is left to the resolving check made when the request is sent.
std::optional<std::string> host_refusal(std::string_view url, const std::string& host,
                                        std::span<const std::string> exempt) {
  const std::string bare = strip_brackets(host);
  // Trailing dots are dropped because "localhost." is the fully qualified spelling of the same
  // name and must be classified like it.
  std::string lowered = core::ascii_lower(bare);
  while (!lowered.empty() && lowered.back() == '.') lowered.pop_back();
  if (!is_ip_literal(bare) && lowered != "localhost" && !lowered.ends_with(".localhost")) return std::nullopt;
  auto checked = core::http::check_ssrf(url, exempt);
  if (!checked) return checked.error();
  return std::nullopt;
}

void log_warn(std::string_view message, std::string_view key, std::string value) {
  core::log::event(Level::Warn, message, {{key, value}});
}

// One GET of a metadata document: the body, or nothing after the tier's event.
std::optional<std::string> fetch_document(const std::string& url, std::string_view tier, std::string_view what,
                                          std::span<const std::string> exempt) {
  core::http::Request request;
  request.url = url;
  // The deadline is taken anew for each fetch, so a slow first tier does not use up the time of
  // the second.
  request.deadline = core::http::Clock::now() + kDiscoveryRequestLimit;
  request.max_body_bytes = kMaxOAuthMetadataBytes;
  auto response = guarded_oauth_request(std::move(request), exempt);
  if (!response) {
    log_warn(std::string(tier) + ": " + std::string(what) + " fetch failed", "error", response.error().display());
    return std::nullopt;
  }
  if (!response->is_success()) {
    log_warn(std::string(tier) + ": " + std::string(what) + " fetch returned non-success", "status",
             std::to_string(response->status));
    return std::nullopt;
  }
  return std::move(response->body);
}

}  // namespace

std::string McpOAuthError::text() const {
  switch (kind) {
    case Kind::VaultLocked:
      return "vault is locked \u2014 set CORVEXA_VAULT_KEY or unlock via `corvexa vault init`";
    case Kind::VaultKeyNotFound:
      return "vault key not found: " + detail;
    case Kind::VaultIo:
      return "vault I/O error: " + detail;
    case Kind::VaultCrypto:
      return "vault crypto/format error: " + detail;
    case Kind::TokenRefresh:
      return "token refresh failed: " + detail;
  }
  // A kind without a case above shows its detail alone.
  return detail;
}

// The buffer has the 16 bytes an IPv6 address needs; an IPv4 address fills 4 of them. Only the
// return value matters, the parsed bytes are dropped.
bool is_ip_literal(std::string_view host) {
  const std::string bare = strip_brackets(host);
  std::array<unsigned char, 16> buffer{};
  return inet_pton(AF_INET, bare.c_str(), buffer.data()) == 1 || inet_pton(AF_INET6, bare.c_str(), buffer.data()) == 1;
}

// Besides a malformed URL, one without an authority or with an empty host gives none, so callers
// never compare empty hosts.
std::optional<std::string> url_host_lower(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed || !parsed->has_authority()) return std::nullopt;
  std::string host = core::ascii_lower(parsed->encoded_host_address());
  if (host.empty()) return std::nullopt;
  return host;
}

// Uses the Public Suffix List, so "api.example.co.uk" gives "example.co.uk" and not "co.uk". IP
// literals, and names that are themselves a public suffix, give none.
std::optional<std::string> registrable_domain(std::string_view host) {
  if (host.empty() || is_ip_literal(host)) return std::nullopt;
  // Loaded once, on first use, and kept for the life of the process; the initialisation of a
  // static local is thread-safe. The list built into libpsl serves when no newer one can be
  // loaded.
  static const psl_ctx_t* const psl = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest != nullptr ? latest : psl_builtin();
  }();
  if (psl == nullptr) return std::nullopt;
  const std::string lowered = core::ascii_lower(host);
  const char* domain = psl_registrable_domain(psl, lowered.c_str());
  if (domain == nullptr) return std::nullopt;
  // libpsl returns a pointer into `lowered`, so the text is copied before that string is
  // destroyed.
  return std::string(domain);
}

// Returns the reason for a refusal, or none. It judges the URL's form and any literal host without
// resolving names, which makes it usable on endpoints that are not being fetched yet.
std::optional<std::string> is_ssrf_blocked_url(std::string_view url, std::span<const std::string> exempt) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return "not a URL: " + parsed.error().message();
  const std::string scheme = core::ascii_lower(parsed->scheme());
  if (scheme != "http" && scheme != "https") return "scheme '" + scheme + "' is not allowed";
  if (parsed->has_userinfo()) return std::string("URLs with userinfo are not permitted");
  const std::string host(parsed->encoded_host_address());
  if (host.empty()) return std::string("the URL names no host");
  return host_refusal(url, host, exempt);
}

// The cheap check on the URL's form comes first, then check_ssrf runs for names as well. Both
// refusals are reported as InvalidRequest, and nothing has been sent by then.
std::expected<core::http::Response, core::http::HttpError> guarded_oauth_request(core::http::Request request,
                                                                                std::span<const std::string> exempt) {
  if (auto refused = is_ssrf_blocked_url(request.url, exempt)) {
    return std::unexpected(core::http::HttpError{core::http::HttpErrorKind::InvalidRequest, *refused});
  }
  auto resolved = core::http::check_ssrf(request.url, exempt);
  if (!resolved) return std::unexpected(core::http::HttpError{core::http::HttpErrorKind::InvalidRequest, resolved.error()});
  // Hands the address from the check on to the request, so that the check and the connection are
  // tied to the same resolution of the name.
  if (const std::string pin = resolved->pin(); !pin.empty()) request.pinned_addresses.push_back(pin);
  // A caller's own limit is kept; the metadata limit applies only when none is set.
  if (!request.max_body_bytes) request.max_body_bytes = kMaxOAuthMetadataBytes;
  return core::http::oauth_client()->send(request);
}

// Reads the parameters of a Bearer challenge into a map with lower-case names. 'Bearer
// realm="a,b", scope=x' gives realm = a,b and scope = x. Another scheme gives an empty map.
std::map<std::string, std::string> parse_www_authenticate(std::string_view header) {
  std::map<std::string, std::string> out;
  if (!header.starts_with("Bearer ") && !header.starts_with("bearer ")) return out;
  const std::string_view rest = header.substr(7);
  std::vector<std::string> params;
  std::string current;
  bool quoted = false;
  for (const char c : rest) {
    // The quotes stay in the text at this stage. They only switch whether a comma separates
    // parameters, and are removed from the value below.
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) {
      params.push_back(std::move(current));
      current.clear();
      continue;
    }
    current += c;
  }
  // The last parameter has no comma after it, so it is added here.
  params.push_back(std::move(current));
  for (const std::string& raw : params) {
    const std::string_view param = core::trim_white_space(raw);
    // The first "=" separates name and value, so a URL value with a query such as "?a=b" stays
    // whole.
    const auto equals = param.find('=');
    if (param.empty() || equals == std::string_view::npos) continue;
    std::string name = core::ascii_lower(core::trim_white_space(param.substr(0, equals)));
    std::string_view value = core::trim_white_space(param.substr(equals + 1));
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    // A repeated name keeps its last value.
    out[std::move(name)] = std::string(value);
  }
  return out;
}

std::optional<std::string> extract_metadata_url(const std::map<std::string, std::string>& params,
                                                std::string_view server_url, std::span<const std::string> exempt) {
  const auto found = params.find("resource_metadata");
  if (found == params.end()) return std::nullopt;
  const std::string& url = found->second;
  if (!url.starts_with("https://")) return std::nullopt;
  const auto metadata = origin_of(url);
  const auto server = origin_of(server_url);
  if (!metadata || !server || !(*metadata == *server) || metadata->host.empty()) return std::nullopt;
  if (is_ssrf_blocked_url(url, exempt)) return std::nullopt;
  return url;
}

std::optional<std::string> well_known_url(std::string_view server_url, std::span<const std::string> exempt) {
  auto parsed = boost::urls::parse_absolute_uri(server_url);
  if (!parsed || !parsed->has_authority()) return std::nullopt;
  const std::string host = core::ascii_lower(parsed->encoded_host_address());
  if (host.empty()) return std::nullopt;
  const std::string scheme = core::ascii_lower(parsed->scheme());
  std::string origin;
  if (default_port(scheme).empty()) {
    // A scheme without a known port has no origin to build on. The text that results has no
    // scheme, so guarded_oauth_request refuses it as not a URL.
    origin = "null";
  } else {
    origin = scheme + "://" + host;
    const std::string port(parsed->port());
    // An explicit default port is left out, so ":443" on an https server gives the same URL as no
    // port.
    if (!port.empty() && port != default_port(scheme)) origin += ":" + port;
  }
  if (host_refusal(origin + "/", host, exempt)) return std::nullopt;
  return origin + std::string(kWellKnownPath);
}

// Shape is checked first and addresses after, so the error tells a broken document from a refused
// endpoint by its prefix. Whether the endpoints belong to the server is left to
// validate_metadata_endpoints.
std::expected<OAuthMetadata, std::string> parse_authorization_server_metadata(std::string_view body,
                                                                             std::string_view server_url,
                                                                             std::span<const std::string> exempt) {
  const auto fail = [](const std::string& why) {
    return std::unexpected("Failed to parse metadata JSON: " + why);
  };
  // With exceptions turned off, a syntax error gives a discarded value, which has to be tested
  // before any other use.
  const Json document = Json::parse(body, nullptr, false);
  if (document.is_discarded()) return fail("the document is not JSON");
  if (!document.is_object()) return fail("expected an object");
  OAuthMetadata out;
  out.server_url = std::string(server_url);
  // This loop must run before the two reads below: indexing a const document requires that the key
  // exists.
  for (const char* key : {"authorization_endpoint", "token_endpoint"}) {
    const auto it = document.find(key);
    if (it == document.end()) return fail(std::string("missing field `") + key + "`");
    if (!it->is_string()) return fail(std::string("invalid type for `") + key + "`, expected a string");
  }
  out.authorization_endpoint = document["authorization_endpoint"].get<std::string>();
  out.token_endpoint = document["token_endpoint"].get<std::string>();
  // Null counts as absent for this optional field, while any other non-string value rejects the
  // document.
  if (const auto it = document.find("registration_endpoint"); it != document.end() && !it->is_null()) {
    if (!it->is_string()) return fail("invalid type for `registration_endpoint`, expected a string");
    out.registration_endpoint = it->get<std::string>();
  }
  // Only the type is checked and the list is not kept. Null is rejected here, unlike for the
  // registration endpoint.
  if (const auto it = document.find("code_challenge_methods_supported"); it != document.end()) {
    if (!it->is_array() || !std::ranges::all_of(*it, [](const Json& m) { return m.is_string(); })) {
      return fail("invalid type for `code_challenge_methods_supported`, expected a list of strings");
    }
  }
  for (const auto& [key, value] : {std::pair{"authorization_endpoint", &out.authorization_endpoint},
                                   std::pair{"token_endpoint", &out.token_endpoint}}) {
    if (auto refused = is_ssrf_blocked_url(*value, exempt)) {
      return std::unexpected("SSRF: " + std::string(key) + " rejected: " + *refused);
    }
  }
  if (out.registration_endpoint) {
    if (auto refused = is_ssrf_blocked_url(*out.registration_endpoint, exempt)) {
      return std::unexpected("SSRF: registration_endpoint rejected: " + *refused);
    }
  }
  return out;
}

std::expected<void, std::string> validate_metadata_endpoints(const OAuthMetadata& metadata,
                                                             std::string_view server_url) {
  auto server = boost::urls::parse_absolute_uri(server_url);
  if (!server) return std::unexpected("Invalid server URL: " + server.error().message());
  const auto server_origin = origin_of(server_url);
  const std::string server_host = core::ascii_lower(server->encoded_host_address());
  const auto check = [&](std::string_view label, const std::string& endpoint) -> std::expected<void, std::string> {
    auto parsed = boost::urls::parse_absolute_uri(endpoint);
    if (!parsed) {
      return std::unexpected("Invalid " + std::string(label) + " URL '" + endpoint + "': " + parsed.error().message());
    }
    // The server's URL parsed above, so `server_origin` holds a value and an equal origin means
    // that both were readable.
    if (origin_of(endpoint) == server_origin) return {};
    const std::string host = core::ascii_lower(parsed->encoded_host_address());
    // IP addresses have no registrable domain, so they must match by exact origin and never reach
    // the comparison below.
    if (core::ascii_lower(parsed->scheme()) == server_origin->scheme && !host.empty() && !server_host.empty() &&
        !is_ip_literal(host) && !is_ip_literal(server_host)) {
      // `ours` is the endpoint's domain and `theirs` the server's. A domain that cannot be
      // determined is no match.
      const auto ours = registrable_domain(host);
      const auto theirs = registrable_domain(server_host);
      if (ours && theirs && *ours == *theirs) {
        core::log::event(Level::Info,
                         "accepted OAuth metadata endpoint on sibling subdomain within same registrable domain (#4665)",
                         {{"endpoint", endpoint},
                          {"endpoint_host", host},
                          {"server_url", server_url},
                          {"server_host", server_host},
                          {"registrable_domain", *ours},
                          {"label", label}});
        return {};
      }
    }
    return std::unexpected("OAuth metadata endpoint domain mismatch: " + std::string(label) + " '" + endpoint +
                           "' does not share the same scheme+host as the MCP server '" + std::string(server_url) + "'");
  };
  // The first refused endpoint decides the error. The registration endpoint is checked only when
  // the document names one.
  if (auto ok = check("authorization_endpoint", metadata.authorization_endpoint); !ok) return ok;
  if (auto ok = check("token_endpoint", metadata.token_endpoint); !ok) return ok;
  if (metadata.registration_endpoint) return check("registration_endpoint", *metadata.registration_endpoint);
  return {};
}

// What the config sets wins over what was discovered. An unset option or an empty scope list
// leaves the discovered value in place.
OAuthMetadata merge_metadata_with_config(OAuthMetadata metadata, const types::McpOAuthConfig& config) {
  if (config.auth_url) metadata.authorization_endpoint = *config.auth_url;
  if (config.token_url) metadata.token_endpoint = *config.token_url;
  if (config.client_id) metadata.client_id = *config.client_id;
  if (!config.scopes.empty()) metadata.scopes = config.scopes;
  if (!config.user_scopes.empty()) metadata.user_scopes = config.user_scopes;
  return metadata;
}

std::expected<OAuthMetadata, std::string> discover_oauth_metadata(std::string_view server_url,
                                                                 const std::optional<std::string>& www_authenticate,
                                                                 const std::optional<types::McpOAuthConfig>& config,
                                                                 std::span<const std::string> exempt) {
  // Shared by both fetched tiers. None means the document was refused and its reason logged, so
  // the caller moves on to the next tier.
  const auto accept = [&](std::string_view tier, std::string_view parse_what,
                          const std::string& body) -> std::optional<OAuthMetadata> {
    auto metadata = parse_authorization_server_metadata(body, server_url, exempt);
    if (!metadata) {
      log_warn(std::string(tier) + ": failed to parse " + std::string(parse_what), "error", metadata.error());
      return std::nullopt;
    }
    if (auto valid = validate_metadata_endpoints(*metadata, server_url); !valid) {
      log_warn(std::string(tier) + ": endpoint domain mismatch \u2014 rejecting metadata", "error", valid.error());
      return std::nullopt;
    }
    // Merging comes after the domain check, so that check covers only what the document says. Done
    // earlier, endpoints configured on a separate login domain would be refused.
    return config ? merge_metadata_with_config(std::move(*metadata), *config) : std::move(*metadata);
  };
  if (www_authenticate) {
    if (auto url = extract_metadata_url(parse_www_authenticate(*www_authenticate), server_url, exempt)) {
      core::log::event(Level::Debug, "Tier 1: fetching metadata from WWW-Authenticate resource_metadata",
                       {{"url", *url}});
      if (auto body = fetch_document(*url, "Tier 1", "metadata", exempt)) {
        if (auto metadata = accept("Tier 1", "metadata", *body)) return std::move(*metadata);
      }
    }
  }
  if (auto url = well_known_url(server_url, exempt)) {
    core::log::event(Level::Debug, "Tier 2: fetching .well-known metadata", {{"url", *url}});
    if (auto body = fetch_document(*url, "Tier 2", ".well-known", exempt)) {
      if (auto metadata = accept("Tier 2", ".well-known metadata", *body)) return std::move(*metadata);
    }
  }
  // The fallback needs both endpoints. A config with only one of them still takes effect through
  // the merge when an earlier tier succeeds.
  if (config && config->auth_url && config->token_url) {
    core::log::event(Level::Debug, "Tier 3: using config fallback");
    OAuthMetadata out;
    out.authorization_endpoint = *config->auth_url;
    out.token_endpoint = *config->token_url;
    out.client_id = config->client_id;
    out.scopes = config->scopes;
    out.user_scopes = config->user_scopes;
    out.server_url = std::string(server_url);
    return out;
  }
  return std::unexpected("OAuth metadata discovery failed for " + std::string(server_url) +
                         ": no resource_metadata in WWW-Authenticate, .well-known fetch failed, and no config "
                         "fallback (auth_url + token_url) provided");
}

// Compares hosts only, not scheme or port. With the pinned host "auth.example.com", an endpoint on
// "login.example.com" matches through example.com, while an IP address matches only itself. An
// endpoint without a readable host never matches.
bool token_endpoint_host_matches(std::string_view token_endpoint, std::string_view pinned_host) {
  const auto host = url_host_lower(token_endpoint);
  if (!host) return false;
  const std::string pinned = core::ascii_lower(pinned_host);
  if (*host == pinned) return true;
  if (is_ip_literal(*host) || is_ip_literal(pinned)) return false;
  const auto ours = registrable_domain(*host);
  const auto theirs = registrable_domain(pinned);
  return ours && theirs && *ours == *theirs;
}

// Keeps the unreserved characters of RFC 3986 and writes every other byte as "%" and two
// upper-case hex digits. A space becomes "%20", not "+", and a two-byte UTF-8 character becomes
// two escapes, as in "%C3%A9".
std::string percent_encode_param(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    // isalnum is undefined for negative values, which a plain char above 0x7F can have, hence the
    // cast. The test against 0x80 keeps a locale from letting such bytes through unescaped.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 && byte < 0x80) {
      out += c;
    } else if (c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      // The high four bits give the first digit and the low four the second: "/" is 0x2F and
      // becomes "%2F".
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

}  // namespace corvexa::runtime::mcp
