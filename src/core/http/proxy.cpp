/*
 * Works out which proxies apply, and vets and redacts proxy URLs. resolve_proxy prefers configured
 * values and then asks the caller's lookup name by name, so nothing here reads the environment
 * itself. It does not check the URLs it returns; proxy_url_problem does that, testing the scheme
 * first and then running libcurl's URL parser.
 */
#include "core/http/proxy.h"

#include <array>
#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

namespace corvexa::core::http {

namespace {

constexpr std::array<std::string_view, 4> kProxySchemes = {"http://", "https://", "socks5://",
                                                           "socks5h://"};
constexpr std::array<std::string_view, 4> kHttpProxyNames = {"HTTP_PROXY", "http_proxy",
                                                             "ALL_PROXY", "all_proxy"};
constexpr std::array<std::string_view, 4> kHttpsProxyNames = {"HTTPS_PROXY", "https_proxy",
                                                              "ALL_PROXY", "all_proxy"};
constexpr std::array<std::string_view, 2> kNoProxyNames = {"NO_PROXY", "no_proxy"};
constexpr std::string_view kCgiMarker = "REQUEST_METHOD";

std::optional<std::string> non_empty(const std::optional<std::string>& value) {
  if (value && !value->empty()) return value;
  return std::nullopt;
}

template <std::size_t N>
std::optional<std::string> first_set(const std::array<std::string_view, N>& names,
                                     const EnvLookup& lookup) {
  for (std::string_view name : names) {
    // An empty variable does not end the search: with HTTP_PROXY empty and http_proxy set, the
    // latter is used.
    if (auto value = non_empty(lookup(name))) return value;
  }
  return std::nullopt;
}

}  // namespace

bool is_valid_proxy_url(std::string_view url) {
  for (std::string_view scheme : kProxySchemes) {
    if (url.starts_with(scheme)) return true;
  }
  return false;
}

ProxyConfig resolve_proxy(const ProxyConfig& configured, const EnvLookup& lookup) {
  ProxyConfig out{non_empty(configured.http_proxy), non_empty(configured.https_proxy),
                  non_empty(configured.no_proxy)};
  // A CGI server exposes a request's "Proxy" header as HTTP_PROXY, so under CGI a remote client
  // could otherwise choose the proxy.
  if (lookup(kCgiMarker).has_value()) return out;
  if (!out.http_proxy) out.http_proxy = first_set(kHttpProxyNames, lookup);
  if (!out.https_proxy) out.https_proxy = first_set(kHttpsProxyNames, lookup);
  if (!out.no_proxy) out.no_proxy = first_set(kNoProxyNames, lookup);
  return out;
}

std::string redact_proxy_url(std::string_view url) {
  const auto scheme = url.find("://");
  // Without a scheme the credentials start at the beginning: "u:p@host" gives "***@host".
  const auto host_start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const auto at = url.find('@', host_start);
  const auto slash = url.find('/', host_start);
  if (at == std::string_view::npos || (slash != std::string_view::npos && slash < at)) return std::string(url);
  return fmt::format("{}***@{}", url.substr(0, host_start), url.substr(at + 1));
}

std::optional<std::string> proxy_url_problem(const std::string& url) {
  if (!is_valid_proxy_url(url)) {
    return "unsupported proxy scheme (expected http://, https://, socks5:// or socks5h://)";
  }
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed) return "out of memory while parsing the proxy URL";
  if (const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return std::string(curl_url_strerror(rc));
  }
  return std::nullopt;
}

}  // namespace corvexa::core::http
