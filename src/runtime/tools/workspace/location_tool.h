#pragma once

// The "location_get" tool: the machine's approximate location as an outside
// IP-geolocation service sees its public address. Nothing is cached: every
// call asks the service once. Stateless; any thread.

#include <chrono>
#include <stop_token>
#include <string_view>

#include "runtime/tools/tool_error.h"

namespace corvexa::core::http {
class HttpClient;
}

namespace corvexa::runtime::tools::workspace {

// The service asked (plain HTTP: its free tier serves no TLS); it answers
// "/json/" with the fields below.
inline constexpr std::string_view kLocationServiceBase = "http://ip-api.com";
inline constexpr std::string_view kLocationQuery =
    "/json/?fields=status,message,country,regionName,city,zip,lat,lon,timezone,isp,query";
inline constexpr std::chrono::seconds kLocationTimeout{10};
// The service's answer is a few hundred bytes; a longer one is refused.
inline constexpr std::size_t kLocationMaxBodyBytes = 64 * 1024;

// GETs `base_url` + kLocationQuery through `client` within kLocationTimeout
// and answers the two-space indented {"lat", "lon", "city", "region",
// "country", "zip", "timezone", "isp", "ip"} copied from the service's
// fields (null when one is missing). Failures are Upstream: "Location
// request failed: ...", "Location API returned {code} {reason}: {body}",
// "Failed to parse location response: ...", "Location lookup failed:
// {message or Unknown error}". Blocking.
ToolOutcome tool_location_get(const core::http::HttpClient& client, std::string_view base_url, std::stop_token stop);

}  // namespace corvexa::runtime::tools::workspace
