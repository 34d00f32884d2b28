#pragma once

// The two calls to GitHub of the code-assistant sign-in (the OAuth 2.0
// device authorization grant, RFC 8628): one starts a flow and returns the
// code the user types on GitHub's page, the other asks whether the user has
// approved it yet. The flows themselves are kept by the provider routes.
//
// Threading: the functions hold no state; the client may be shared.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/http/http_client.h"
#include "core/serde/value.h"

namespace corvexa::runtime::catalog {

// The whole of each call to GitHub.
inline constexpr std::chrono::seconds kCopilotOAuthTimeout{15};
// A GitHub reply larger than this is refused (the real ones are tiny).
inline constexpr std::size_t kMaxCopilotOAuthBodyBytes = 64 * 1024;
// The wait GitHub asks for when it says "slow_down" without naming one.
inline constexpr std::uint64_t kDefaultSlowDownSeconds = 10;

// Where the flow runs and as which registered application.
struct CopilotOAuthEndpoints {
  std::string device_code_url;
  std::string token_url;
  std::string client_id;
};

// GitHub's endpoints and the Copilot integration's public client id. The
// program's own COPILOT_OAUTH_URL variable (under its two prefixes) replaces
// the "https://github.com" root, for a GitHub Enterprise host or a test.
CopilotOAuthEndpoints copilot_oauth_endpoints();

// What GitHub answers when a flow starts; every member is required.
struct DeviceCodeResponse {
  std::string device_code;  // never shown to the browser
  std::string user_code;
  std::string verification_uri;
  std::uint64_t expires_in = 0;
  std::uint64_t interval = 0;
};

// The outcome of one poll of the token endpoint.
struct DeviceFlowStatus {
  enum class Kind : std::uint8_t { Pending, Complete, SlowDown, Expired, Denied, Error };
  Kind kind = Kind::Error;
  std::string text;                 // Complete: the token; Error: why
  std::uint64_t interval = 0;       // SlowDown: the new wait in seconds
};

// Starts a flow (scope "read:user"): the device code reply, or
// "Device code request failed: ...", "Device code request returned
// {status}: {body}", "Failed to parse device code response: ...".
std::expected<DeviceCodeResponse, std::string> start_device_flow(const core::http::HttpClient& client,
                                                                 const CopilotOAuthEndpoints& endpoints);
// Asks once for the token of `device_code`; never fails (transport and
// decoding failures are Error outcomes).
DeviceFlowStatus poll_device_flow(const core::http::HttpClient& client, const CopilotOAuthEndpoints& endpoints,
                                  std::string_view device_code);
// The outcome a token reply stands for.
DeviceFlowStatus classify_token_reply(const core::serde::Value& reply);

}  // namespace corvexa::runtime::catalog
