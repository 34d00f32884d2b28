/*
 * Asks a web service where the caller's address is located and answers a JSON object with renamed
 * fields. One request is sent, bounded in time and body size and open to cancellation through the
 * stop token. The reply must pass three tests in turn before it is used: an HTTP success status, a
 * body that parses as JSON, and a "status" field of "success". A failure at any step becomes an
 * upstream error.
 */
#include "runtime/tools/workspace/location_tool.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "core/http/http_client.h"
#include "core/http/status_text.h"
#include "core/serde/json_value.h"

namespace corvexa::runtime::tools::workspace {
namespace {

// Result key and the service field it is copied from, in result order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kLocationFields = {{
    {"lat", "lat"},
    {"lon", "lon"},
    {"city", "city"},
    {"region", "regionName"},
    {"country", "country"},
    {"zip", "zip"},
    {"timezone", "timezone"},
    {"isp", "isp"},
    {"ip", "query"},
}};

}  // namespace

ToolOutcome tool_location_get(const core::http::HttpClient& client, std::string_view base_url, std::stop_token stop) {
  core::http::Request request;
  request.url = std::string(base_url) + std::string(kLocationQuery);
  // The deadline is a point in time, not a duration, so it is computed just before sending.
  request.deadline = core::http::Clock::now() + kLocationTimeout;
  request.max_body_bytes = kLocationMaxBodyBytes;
  auto response = client.send(request, std::move(stop));
  if (!response) return std::unexpected(ToolError::upstream_msg("Location request failed: " + response.error().display()));
  if (!response->is_success()) {
    const std::string_view reason = core::http::reason_phrase(response->status);
    // A status with a known phrase reads like "404 Not Found"; one without is given as the number
    // alone, with no trailing space.
    const std::string status = reason.empty() ? std::to_string(response->status)
                                              : fmt::format("{} {}", response->status, reason);
    const std::string body = response->body.empty() ? std::string("<no body>") : response->body;
    return std::unexpected(ToolError::upstream_msg(fmt::format("Location API returned {}: {}", status, body)));
  }
  auto parsed = core::serde::parse_json_value(response->body);
  if (!parsed) {
    return std::unexpected(ToolError::upstream_msg("Failed to parse location response: " + parsed.error().display()));
  }
  const Json& answer = *parsed;
  // Gives null both for a missing key and for an answer that is not an object, so a bare array or
  // number fails the status test below with "Unknown error" instead of raising an exception.
  const auto field = [&answer](std::string_view key) -> Json {
    if (!answer.is_object()) return nullptr;
    const auto found = answer.find(key);
    return found == answer.end() ? Json(nullptr) : *found;
  };
  // The service can report a failed lookup inside an HTTP success, so the body's own status
  // decides.
  if (field("status") != "success") {
    const Json message = field("message");
    return std::unexpected(ToolError::upstream_msg(
        "Location lookup failed: " + (message.is_string() ? message.get<std::string>() : std::string("Unknown error"))));
  }
  Json result = Json::object();
  // A field the service left out becomes null, so the result has the same nine keys every time;
  // "regionName" arrives as "region" and "query" as "ip".
  for (const auto& [key, source] : kLocationFields) result[std::string(key)] = field(source);
  return dump_json(result, 2);
}

}  // namespace corvexa::runtime::tools::workspace
