#include "runtime/mcp/mcp_auth_state.h"

namespace corvexa::runtime::mcp {

std::string_view mcp_auth_state_name(McpAuthState::Kind kind) {
  static constexpr std::string_view kNames[] = {"not_required", "authorized", "needs_auth",
                                                "pending_auth", "expired",    "error"};
  return kNames[static_cast<std::size_t>(kind)];
}

Json McpAuthState::to_json() const {
  Json out{{"state", mcp_auth_state_name(kind)}};
  switch (kind) {
    case Kind::Authorized:
      out["expires_at"] = expires_at ? Json(*expires_at) : Json(nullptr);
      break;
    case Kind::PendingAuth:
      out["auth_url"] = auth_url;
      break;
    case Kind::Error:
      out["message"] = message;
      break;
    default:
      break;
  }
  return out;
}

}  // namespace corvexa::runtime::mcp
