#pragma once

// The authorization state of one MCP server, as a connection reports it, the
// kernel keeps it per server and the sign-in routes set and show it. A plain
// value; its JSON form is the only serialised one (there is no reader).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "types/mcp/oauth_tokens.h"

namespace corvexa::runtime::mcp {

struct McpAuthState {
  enum class Kind : std::uint8_t { NotRequired, Authorized, NeedsAuth, PendingAuth, Expired, Error };

  Kind kind = Kind::NotRequired;
  std::optional<std::string> expires_at;      // Authorized only
  std::optional<types::OAuthTokens> tokens;   // Authorized only; never written out
  std::string auth_url;                       // PendingAuth only
  std::string message;                        // Error only

  static McpAuthState not_required() { return of(Kind::NotRequired); }
  static McpAuthState authorized(std::optional<std::string> expires_at = std::nullopt) {
    McpAuthState out = of(Kind::Authorized);
    out.expires_at = std::move(expires_at);
    return out;
  }
  static McpAuthState needs_auth() { return of(Kind::NeedsAuth); }
  static McpAuthState pending_auth(std::string url) {
    McpAuthState out = of(Kind::PendingAuth);
    out.auth_url = std::move(url);
    return out;
  }
  static McpAuthState expired() { return of(Kind::Expired); }
  static McpAuthState error(std::string text) {
    McpAuthState out = of(Kind::Error);
    out.message = std::move(text);
    return out;
  }
  static McpAuthState of(Kind kind) {
    McpAuthState out;
    out.kind = kind;
    return out;
  }

  // {"state": tag} followed by the state's data: "expires_at" (string or
  // null) when authorized, "auth_url" when pending, "message" on error.
  Json to_json() const;
};

// The JSON tag of a kind ("not_required", "authorized", ...).
std::string_view mcp_auth_state_name(McpAuthState::Kind kind);

}  // namespace corvexa::runtime::mcp
