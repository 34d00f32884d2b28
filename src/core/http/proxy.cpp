#include "core/http/proxy.h"

#include <array>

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
  if (lookup(kCgiMarker).has_value()) return out;
  if (!out.http_proxy) out.http_proxy = first_set(kHttpProxyNames, lookup);
  if (!out.https_proxy) out.https_proxy = first_set(kHttpsProxyNames, lookup);
  if (!out.no_proxy) out.no_proxy = first_set(kNoProxyNames, lookup);
  return out;
}

}  // namespace corvexa::core::http
