#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvexa::core::http {

// The proxies an HTTP client uses, handed to it explicitly: the client never
// looks at the process environment itself. Each value is optional; an absent
// or empty proxy for a scheme means requests of that scheme go direct.
struct ProxyConfig {
  std::optional<std::string> http_proxy{};   // for plain-HTTP requests
  std::optional<std::string> https_proxy{};  // for HTTPS requests
  std::optional<std::string> no_proxy{};     // comma-separated hosts that bypass both

  bool operator==(const ProxyConfig&) const = default;
};

// True when `url` begins with "http://", "https://", "socks5://" or
// "socks5h://" (exact, case-sensitive). The bare "http://" passes.
bool is_valid_proxy_url(std::string_view url);

// Looks up one environment variable; callers pass core::env_get so that the
// run-time overlay is honoured.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// The proxies to use given the configured ones and the environment. Empty
// configured values count as absent. When nothing is configured the answer
// comes wholly from the environment: "HTTP_PROXY", "http_proxy", "ALL_PROXY",
// "all_proxy" for plain HTTP; "HTTPS_PROXY", "https_proxy", "ALL_PROXY",
// "all_proxy" for HTTPS; "NO_PROXY", "no_proxy" for the bypass list (the first
// set and non-empty name wins). Otherwise each missing value is filled from
// those names the same way. When "REQUEST_METHOD" is set (even empty) the
// process is a CGI script and no proxy value is taken from the environment.
ProxyConfig resolve_proxy(const ProxyConfig& configured, const EnvLookup& lookup);

// The URL with any user name and password replaced by "***"
// ("http://u:p@host:3128" gives "http://***@host:3128"), for logs.
std::string redact_proxy_url(std::string_view url);

// Why `url` cannot serve as a proxy: a scheme other than those of
// is_valid_proxy_url, or what the client's URL parser found wrong with it.
// None when it can.
std::optional<std::string> proxy_url_problem(const std::string& url);

}  // namespace corvexa::core::http
