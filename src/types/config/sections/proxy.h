#pragma once

// The `[proxy]` section: the outbound HTTP proxy of the whole daemon. A field
// that is unset or empty leaves that scheme to the standard proxy variables
// of the environment. A plain value.

#include <optional>
#include <string>
#include <string_view>

#include "core/serde/describe.h"

namespace corvexa::types {

struct ProxyConfig {
  std::optional<std::string> http_proxy;
  std::optional<std::string> https_proxy;
  std::optional<std::string> no_proxy;  // comma-separated hosts and domains

  friend bool operator==(const ProxyConfig&, const ProxyConfig&) = default;
};

constexpr auto serde_describe(serde::Tag<ProxyConfig>) {
  using serde::field;
  using R = ProxyConfig;
  return serde::record<R>("ProxyConfig", field("http_proxy", &R::http_proxy),
                          field("https_proxy", &R::https_proxy),
                          field("no_proxy", &R::no_proxy))
      .defaults_from_record()
      .surplus_fewer_in_array();
}

// `url` fit for a log line or a configuration view: the user information
// between the first "://" and the last "@" after it becomes "***"; a text
// without both comes back unchanged. Never fails.
std::string redact_proxy_url(std::string_view url);

}  // namespace corvexa::types
