/*
 * Decides whether a request that changes state may come from the page that sent it. The layer
 * filters with changes_state, then asks cross_site_reason, which applies check_origin first and a
 * stricter rule for Sec-Fetch-Site second. A reason ends the request with a log entry and a 403
 * before the inner chain runs. Most comparisons use parsed scheme, host and port, so that letter
 * case and an omitted default port make no difference; the rule for requests marked cross-site
 * compares the origin's raw text instead.
 */
#include "api/middleware/cross_site.h"

#include <algorithm>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "api/http/error_body.h"
#include "api/middleware/client_ip.h"
#include "api/middleware/cors.h"
#include "core/log.h"
#include "core/text.h"

namespace corvexa::api {

namespace {

struct ParsedOrigin {
  std::string scheme;
  std::string host;  // without brackets
  bool ip_literal = false;
  std::uint16_t port = 0;
};

std::uint16_t default_port(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

// The origin when `text` is an absolute URL; the host is empty when it has none.
std::optional<ParsedOrigin> parse_origin(std::string_view text) {
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return std::nullopt;
  const boost::urls::url_view& url = *parsed;
  ParsedOrigin out;
  const auto scheme = url.scheme();
  out.scheme = core::ascii_lower(std::string_view(scheme.data(), scheme.size()));
  if (url.has_authority()) {
    const auto host = url.host_address();
    out.host = std::string(host.data(), host.size());
    out.ip_literal = url.host_type() == boost::urls::host_type::ipv4 || url.host_type() == boost::urls::host_type::ipv6;
  }
  out.port = url.has_port() && !url.port().empty() ? url.port_number() : default_port(out.scheme);
  return out;
}

bool host_equal(std::string_view a, std::string_view b) {
  return core::ascii_iequals(normalize_origin_host(a), normalize_origin_host(b));
}

bool is_trusted_host(const OriginPolicy& policy, std::string_view host) {
  return std::any_of(policy.trusted_hosts.begin(), policy.trusted_hosts.end(),
                     [host](const std::string& trusted) { return core::ascii_iequals(trusted, host); });
}

// The origin names the same host and port as the request's Host header, and
// that host is an address literal or a trusted host name: the page came from
// this daemon under the name the request itself used.
bool same_host_as_request(const OriginPolicy& policy, const ParsedOrigin& origin, const Headers& headers) {
  const auto host = headers.get("host");
  if (!host || !is_visible_ascii(*host)) return false;
  const auto request = parse_origin(origin.scheme + "://" + std::string(core::trim_white_space(*host)));
  if (!request || request->port != origin.port || request->ip_literal != origin.ip_literal) return false;
  // Literals are compared as address bytes, so "::1" equals "0:0:0:0:0:0:0:1".
  if (origin.ip_literal) {
    const auto a = IpAddress::parse(origin.host);
    const auto b = IpAddress::parse(request->host);
    return a && b && *a == *b;
  }
  // Equal names are not enough: any site name that resolves to this machine would appear in both
  // headers. The name must also be one the operator trusts.
  return core::ascii_iequals(request->host, origin.host) && is_trusted_host(policy, origin.host);
}

bool is_web_view_origin(std::string_view origin) { return origin == kWebViewOrigin || origin == kWebViewHttpsOrigin; }

// An origin the operator listed (or the desktop web view): the only origins a
// request the browser calls cross-site may come from.
bool listed_origin(const OriginPolicy& policy, std::string_view origin) {
  if (is_web_view_origin(origin)) return true;
  // Compares the entry's text with the header as sent. An origin that check_origin accepted only
  // as a loopback spelling or as the request's own host does not count as listed.
  return std::any_of(policy.allowed.begin(), policy.allowed.end(), [&](const std::string& entry) {
    return (entry == "*" && policy.allow_wildcard) || entry == origin;
  });
}

}  // namespace

std::string normalize_origin_host(std::string_view host) {
  if (host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]") return "localhost";
  return std::string(host);
}

OriginPolicy make_origin_policy(std::optional<std::uint16_t> listen_port, std::vector<std::string> cors_origin,
                                std::vector<std::string> trusted_hosts, bool allow_wildcard) {
  OriginPolicy policy;
  policy.listen_port = listen_port;
  policy.allowed = std::move(cors_origin);
  policy.trusted_hosts = std::move(trusted_hosts);
  policy.allow_wildcard = allow_wildcard;
  return policy;
}

std::expected<void, std::string> check_origin(const OriginPolicy& policy, const Headers& headers) {
  const auto header = headers.get("origin");
  if (!header) return {};
  const std::string value(*header);
  if (!is_visible_ascii(value)) return std::unexpected(std::string("Invalid origin header encoding"));
  // Must come before the scheme test below, which would refuse kWebViewOrigin because its scheme
  // is neither http nor https.
  if (is_web_view_origin(value)) return {};
  const auto origin = parse_origin(value);
  // The opaque origin "null" ends here too, since it has no scheme and does not parse as an
  // absolute URL.
  if (!origin) return std::unexpected("Invalid origin URL: " + value);
  if (origin->host.empty()) return std::unexpected("Origin missing host: " + value);
  const std::string refused = "Origin " + value + " not in allowed list";
  if (origin->scheme != "http" && origin->scheme != "https") return std::unexpected(refused);
  // Both http and https pass on this port. Without a listen port the shortcut is off, and a
  // loopback origin has to pass one of the later tests.
  if (policy.listen_port && *policy.listen_port == origin->port &&
      core::ascii_iequals(normalize_origin_host(origin->host), "localhost")) {
    return {};
  }
  if (same_host_as_request(policy, *origin, headers)) return {};
  if (policy.allow_wildcard) {
    for (const auto& entry : policy.allowed) {
      if (entry == "*") return {};
    }
  }
  for (const auto& entry : policy.allowed) {
    const auto candidate = parse_origin(entry);
    // An entry that does not parse ends the check with its own reason, so the entries after it are
    // not tried.
    if (!candidate) return std::unexpected("Invalid extra origin URL: " + entry);
    if (candidate->host.empty()) return std::unexpected("Origin missing host in allowed origin: " + entry);
    if (candidate->scheme == origin->scheme && host_equal(candidate->host, origin->host) &&
        candidate->port == origin->port) {
      return {};
    }
  }
  return std::unexpected(refused);
}

bool changes_state(const HttpRequest& request) {
  const std::string_view method = request.method;
  if (method != "GET" && method != "HEAD" && method != "OPTIONS") return true;
  // A WebSocket handshake over HTTP/1.1 is a GET, which the method test alone would let through.
  return request.headers.contains("upgrade");
}

std::optional<std::string> cross_site_reason(const OriginPolicy& policy, const HttpRequest& request) {
  if (auto origin = check_origin(policy, request.headers); !origin) return std::move(origin.error());
  const auto fetch_site = request.headers.get("sec-fetch-site");
  // Catches what check_origin lets pass: a request without Origin, or one whose origin matched the
  // listen port or the request's Host. With "cross-site" such a request is refused unless its
  // origin is listed. A request without this header is judged by check_origin alone.
  if (fetch_site && core::ascii_iequals(core::trim_white_space(*fetch_site), "cross-site")) {
    const auto origin = request.headers.get("origin");
    if (!origin || !listed_origin(policy, *origin)) {
      return "Sec-Fetch-Site: cross-site from an origin not listed in cors_origin";
    }
  }
  return std::nullopt;
}

HttpResponse cross_site_refusal() {
  return to_response(ApiErrorResponse::make(
      403, "cross_site_request",
      "Cross-site request refused: a page of another site may not change this daemon's state; add its origin to "
      "cors_origin to allow it"));
}

Middleware cross_site_layer(OriginPolicy policy) {
  return [policy = std::move(policy)](HttpRequest& request, const Next& next) {
    if (changes_state(request)) {
      if (auto reason = cross_site_reason(policy, request)) {
        // The detailed reason goes to the log only; the client gets the fixed text of
        // cross_site_refusal.
        core::log::event(core::log::Level::Warn, "cross-site request refused",
                         {{"method", request.method}, {"path", request.path}, {"reason", *reason}});
        return cross_site_refusal();
      }
    }
    return next(request);
  };
}

}  // namespace corvexa::api
