#include "runtime/catalog/copilot_oauth.h"

#include <utility>

#include "core/env.h"
#include "core/http/status_text.h"
#include "core/serde/json_text.h"
#include "runtime/mcp/oauth_metadata.h"

namespace corvexa::runtime::catalog {

namespace {

namespace http = core::http;
namespace serde = core::serde;

constexpr std::string_view kGitHubRoot = "https://github.com";
// The public identifier of GitHub's Copilot editor integration; a device
// flow needs no client secret.
constexpr std::string_view kCopilotClientId = "Iv1.b507a08c87ecfe98";

std::string form(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  std::string body;
  for (const auto& [key, value] : fields) {
    if (!body.empty()) body += '&';
    body += mcp::percent_encode_param(key);
    body += '=';
    body += mcp::percent_encode_param(value);
  }
  return body;
}

http::Request form_post(std::string url, std::string body) {
  http::Request request;
  request.method = http::Method::Post;
  request.url = std::move(url);
  request.body = std::move(body);
  request.headers.emplace_back("Accept", "application/json");
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  request.deadline = http::Clock::now() + std::chrono::duration_cast<std::chrono::milliseconds>(kCopilotOAuthTimeout);
  request.max_body_bytes = kMaxCopilotOAuthBodyBytes;
  return request;
}

const serde::Value* member(const serde::Value& value, std::string_view key) {
  return value.is_map() ? serde::find(value.as_map(), key) : nullptr;
}

const std::string* string_member(const serde::Value& value, std::string_view key) {
  const serde::Value* found = member(value, key);
  return found != nullptr && found->is_string() ? &found->as_string() : nullptr;
}

std::expected<std::uint64_t, std::string> required_count(const serde::Value& value, std::string_view key) {
  const serde::Value* found = member(value, key);
  if (found == nullptr) return std::unexpected("missing field `" + std::string(key) + "`");
  if (found->kind() != serde::Kind::UInt) return std::unexpected("invalid type for `" + std::string(key) + "`");
  return found->as_uint();
}

std::expected<std::string, std::string> required_text(const serde::Value& value, std::string_view key) {
  const serde::Value* found = member(value, key);
  if (found == nullptr) return std::unexpected("missing field `" + std::string(key) + "`");
  if (!found->is_string()) return std::unexpected("invalid type for `" + std::string(key) + "`");
  return found->as_string();
}

std::expected<DeviceCodeResponse, std::string> read_device_code(const serde::Value& body) {
  if (!body.is_map()) return std::unexpected("invalid type: expected struct DeviceCodeResponse");
  DeviceCodeResponse out;
  for (const auto& [key, field] : {std::pair{"device_code", &out.device_code}, std::pair{"user_code", &out.user_code},
                                   std::pair{"verification_uri", &out.verification_uri}}) {
    auto text = required_text(body, key);
    if (!text) return std::unexpected(text.error());
    *field = std::move(*text);
  }
  for (const auto& [key, field] : {std::pair{"expires_in", &out.expires_in}, std::pair{"interval", &out.interval}}) {
    auto count = required_count(body, key);
    if (!count) return std::unexpected(count.error());
    *field = *count;
  }
  return out;
}

}  // namespace

CopilotOAuthEndpoints copilot_oauth_endpoints() {
  std::string root(kGitHubRoot);
  if (auto custom = core::env_var("COPILOT_OAUTH_URL")) {
    root = std::move(*custom);
    while (root.ends_with('/')) root.pop_back();
  }
  return {root + "/login/device/code", root + "/login/oauth/access_token", std::string(kCopilotClientId)};
}

std::expected<DeviceCodeResponse, std::string> start_device_flow(const http::HttpClient& client,
                                                                 const CopilotOAuthEndpoints& endpoints) {
  const auto response = client.send(
      form_post(endpoints.device_code_url, form({{"client_id", endpoints.client_id}, {"scope", "read:user"}})));
  if (!response) return std::unexpected("Device code request failed: " + response.error().display());
  if (!response->is_success()) {
    std::string status = std::to_string(response->status);
    if (const auto reason = http::reason_phrase(response->status); !reason.empty()) status += " " + std::string(reason);
    return std::unexpected("Device code request returned " + status + ": " + response->body);
  }
  const auto body = serde::parse_json(response->body);
  if (!body) return std::unexpected("Failed to parse device code response: " + body.error().display());
  auto read = read_device_code(*body);
  if (!read) return std::unexpected("Failed to parse device code response: " + read.error());
  return read;
}

DeviceFlowStatus classify_token_reply(const serde::Value& reply) {
  using Kind = DeviceFlowStatus::Kind;
  if (!reply.is_map()) return {Kind::Error, "No access_token in response", 0};
  if (const std::string* error = string_member(reply, "error")) {
    if (*error == "authorization_pending") return {Kind::Pending, {}, 0};
    if (*error == "slow_down") {
      const serde::Value* interval = member(reply, "interval");
      const bool given = interval != nullptr && interval->kind() == serde::Kind::UInt;
      return {Kind::SlowDown, {}, given ? interval->as_uint() : kDefaultSlowDownSeconds};
    }
    if (*error == "expired_token") return {Kind::Expired, {}, 0};
    if (*error == "access_denied") return {Kind::Denied, {}, 0};
    const std::string* description = string_member(reply, "error_description");
    return {Kind::Error, description != nullptr ? *description : *error, 0};
  }
  if (const std::string* token = string_member(reply, "access_token")) return {Kind::Complete, *token, 0};
  return {Kind::Error, "No access_token in response", 0};
}

DeviceFlowStatus poll_device_flow(const http::HttpClient& client, const CopilotOAuthEndpoints& endpoints,
                                  std::string_view device_code) {
  const auto response = client.send(form_post(
      endpoints.token_url, form({{"client_id", endpoints.client_id},
                                 {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                 {"device_code", device_code}})));
  if (!response) return {DeviceFlowStatus::Kind::Error, "Token poll failed: " + response.error().display(), 0};
  // GitHub answers every outcome in the body; its status says nothing more.
  const auto body = serde::parse_json(response->body);
  if (!body) return {DeviceFlowStatus::Kind::Error, "Failed to parse token response: " + body.error().display(), 0};
  return classify_token_reply(*body);
}

}  // namespace corvexa::runtime::catalog
