#pragma once

// Who may use an agent over the chat socket, and which of its operations:
// the same rules the HTTP routes apply, so the socket is no way around them.

#include <optional>
#include <string_view>

#include "api/auth/api_user.h"
#include "api/chat/chat_kernel.h"

namespace corvexa::api::chat {

// No caller, admin and owner may use every agent; viewer and user only the
// agents whose manifest author is their name (ASCII case ignored).
bool can_access_radur(const ChatRadur& radur, const std::optional<AuthenticatedApiUser>& caller);

// What an operation of the socket changes, as its HTTP twin would be judged.
enum class ChatAction : std::uint8_t {
  Read,         // a GET twin (queries, the verbose level): every role
  SendMessage,  // POST ".../message": user and above
  Manage,       // any other write (sessions, runs, model, goals): admin and above
};

// True when `caller` may take `action`; no caller (credential-less
// admission, or a session that names no user) is not restricted.
bool role_allows(const std::optional<AuthenticatedApiUser>& caller, ChatAction action);

// The refusal text for a caller whose role does not allow an action.
std::string role_refusal(const AuthenticatedApiUser& caller);

}  // namespace corvexa::api::chat
