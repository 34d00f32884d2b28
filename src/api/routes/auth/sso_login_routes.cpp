#include "api/routes/auth/sso_login_routes.h"

#include <boost/url/parse.hpp>

#include <cctype>
#include <ctime>

#include "api/http/json_body.h"
#include "api/oauth/browser_binding.h"
#include "api/oauth/provider_resolution.h"
#include "api/oauth/state_token.h"
#include "core/log.h"
#include "core/text.h"
#include "core/uuid.h"

namespace corvexa::api::routes::auth {

namespace {

using core::log::Level;

constexpr std::string_view kHostNotAllowed =
    "this host is not in redirect_url / redirect_urls; add the callback URI to config.toml and to the Ostrel OAuth "
    "client";

// application/x-www-form-urlencoded: unreserved bytes kept, a space as
// "+", every other byte as %XX.
std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '*') {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    }
  }
  return out;
}

HttpResponse error_reply(unsigned status, std::string_view text) { return json_response(Json{{"error", text}}, status); }

std::optional<HttpOrigin> candidate_origin(const std::string& host) {
  if (auto origin = parse_http_origin("http://" + host)) return origin;
  return parse_http_origin("https://" + host);
}

// The allowlisted callback URI for the origin the request came to, or the
// refusal's reason.
std::expected<std::string, std::string> choose_redirect_uri(const ResolvedProvider& provider, const Headers& headers) {
  const std::vector<std::string> allowed = allowed_redirect_uris(provider);
  if (allowed.empty()) return std::unexpected(std::string("no OAuth redirect_url configured"));
  std::vector<std::string> hosts;
  for (const char* name : {"host", "x-forwarded-host"}) {
    auto value = header_csv_first(headers, name);
    if (!value || value->find_first_of("/@ ") != std::string::npos) continue;
    const bool seen = std::any_of(hosts.begin(), hosts.end(), [&](const std::string& h) {
      return core::ascii_iequals(h, *value);
    });
    if (!seen) hosts.push_back(std::move(*value));
  }
  if (hosts.empty()) return allowed.front();
  std::vector<std::pair<std::string, HttpOrigin>> matching;
  for (const std::string& entry : allowed) {
    const auto own = parse_http_origin(entry);
    if (!own) continue;
    for (const std::string& host : hosts) {
      const auto origin = candidate_origin(host);
      if (origin && origin->host == own->host && origin->port == own->port) {
        matching.emplace_back(entry, *own);
        break;
      }
    }
  }
  if (matching.empty()) return std::unexpected(std::string(kHostNotAllowed));
  const std::string proto = core::ascii_lower(header_csv_first(headers, "x-forwarded-proto").value_or(""));
  if (proto == "http" || proto == "https") {
    for (const auto& [entry, origin] : matching) {
      if (origin.scheme == proto) return entry;
    }
  }
  return matching.front().first;
}

}  // namespace

std::vector<std::string> allowed_redirect_uris(const ResolvedProvider& provider) {
  std::vector<std::string> out;
  const auto take = [&](std::string_view raw) {
    const std::string entry(core::trim_white_space(raw));
    if (!entry.empty() && std::find(out.begin(), out.end(), entry) == out.end()) out.push_back(entry);
  };
  take(provider.redirect_url);
  for (const std::string& entry : provider.redirect_urls) take(entry);
  return out;
}

std::optional<std::string> header_csv_first(const Headers& headers, std::string_view name) {
  const auto value = headers.get(name);
  if (!value || !is_visible_ascii(*value)) return std::nullopt;
  const std::string_view trimmed = core::trim_white_space(*value);
  if (trimmed.empty()) return std::nullopt;
  const std::string_view first = core::trim_white_space(trimmed.substr(0, trimmed.find(',')));
  if (first.empty()) return std::nullopt;
  return std::string(first);
}

std::optional<HttpOrigin> parse_http_origin(std::string_view text) {
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return std::nullopt;
  HttpOrigin origin;
  origin.scheme = core::ascii_lower(parsed->scheme());
  if (origin.scheme != "http" && origin.scheme != "https") return std::nullopt;
  if (!parsed->has_authority()) return std::nullopt;
  std::string host = core::ascii_lower(parsed->encoded_host());
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  while (!host.empty() && host.front() == '"') host.erase(0, 1);
  while (!host.empty() && host.back() == '"') host.pop_back();
  if (host.empty()) return std::nullopt;
  origin.host = std::move(host);
  if (parsed->has_port() && !parsed->port().empty()) {
    const auto number = parsed->port_number();
    if (number == 0 && parsed->port() != "0") return std::nullopt;
    origin.port = number;
  } else {
    origin.port = origin.scheme == "http" ? 80 : 443;
  }
  return origin;
}

HttpResponse build_login_redirect(const ResolvedProvider& provider, const Headers& headers) {
  auto redirect_uri = choose_redirect_uri(provider, headers);
  if (!redirect_uri) {
    core::log::event(Level::Warn, "OAuth login rejected: request origin is not an allowlisted redirect_uri",
                     {{"provider", provider.id}, {"error", redirect_uri.error()}});
    return error_reply(400, redirect_uri.error());
  }
  OAuthStatePayload payload;
  payload.provider = provider.id;
  payload.nonce = core::Uuid::new_v4().to_string();
  payload.ts = static_cast<std::uint64_t>(std::max<std::int64_t>(0, static_cast<std::int64_t>(std::time(nullptr))));
  payload.code_verifier = new_code_verifier();
  payload.redirect_uri = *redirect_uri;
  const std::string state = sign_state_token(payload, state_signing_key());

  auto endpoint = boost::urls::parse_uri_reference(provider.auth_url);
  if (!endpoint || !endpoint->has_scheme()) {
    core::log::event(Level::Error, "failed to build OAuth authorization URL",
                     {{"provider", provider.id},
                      {"error", endpoint ? std::string("relative URL without a scheme") : endpoint.error().message()}});
    return error_reply(500, "Failed to build authorization URL");
  }
  std::string scope;
  for (const std::string& item : provider.scopes) scope += (scope.empty() ? "" : " ") + item;
  const std::pair<std::string_view, std::string> pairs[] = {
      {"response_type", "code"},
      {"client_id", provider.client_id},
      {"redirect_uri", *redirect_uri},
      {"scope", scope},
      {"state", state},
      {"nonce", payload.nonce},
      {"code_challenge", code_challenge_of(payload.code_verifier)},
      {"code_challenge_method", "S256"},
  };
  // After the pairs the endpoint already holds, before any fragment.
  std::string location(endpoint->buffer());
  std::string fragment;
  if (const std::size_t hash = location.find('#'); hash != std::string::npos) {
    fragment = location.substr(hash);
    location.resize(hash);
  }
  char separator = location.find('?') == std::string::npos ? '?' : '&';
  if (location.ends_with('?') || location.ends_with('&')) separator = '\0';
  for (const auto& [key, value] : pairs) {
    if (separator != '\0') location.push_back(separator);
    location += form_encode(key) + "=" + form_encode(value);
    separator = '&';
  }
  location += fragment;
  core::log::event(Level::Info, "Redirecting to external IdP for login",
                   {{"provider", provider.id}, {"redirect_uri", *redirect_uri}});
  HttpResponse response;
  response.status = 307;
  response.headers.set("location", location);
  response.headers.add("set-cookie", sso_binding_cookie(payload.nonce));
  return response;
}

HttpResponse auth_login(const AppState& state, const HttpRequest& request) {
  const auto config = state.kernel->config_ref();
  if (!config->external_auth.enabled) return error_reply(503, "External authentication is not configured");
  const std::vector<ResolvedProvider> providers = resolve_providers(config->external_auth);
  if (providers.empty()) return error_reply(503, "No auth providers configured");
  return build_login_redirect(providers.front(), request.headers);
}

HttpResponse auth_login_provider(const AppState& state, const HttpRequest& request) {
  const std::string_view provider_id = request.param("provider").value_or("");
  const auto config = state.kernel->config_ref();
  if (!config->external_auth.enabled) return error_reply(503, "External authentication is not configured");
  for (const ResolvedProvider& provider : resolve_providers(config->external_auth)) {
    if (provider.id == provider_id) return build_login_redirect(provider, request.headers);
  }
  return error_reply(404, "Unknown auth provider: " + std::string(provider_id));
}

}  // namespace corvexa::api::routes::auth
