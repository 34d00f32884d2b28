/*
 * Decides whether a caller may reach a chat radur or perform an action, with an absent caller
 * passing both checks, and words the refusal for a role.
 */
#include "api/chat/chat_access.h"

#include "core/text.h"

namespace corvexa::api::chat {

bool can_access_radur(const ChatRadur& radur, const std::optional<AuthenticatedApiUser>& caller) {
  if (!caller) return true;
  if (caller->role == types::UserRole::Admin || caller->role == types::UserRole::Owner) return true;
  // Ignores ASCII case: author "Anna" matches caller "anna".
  return core::ascii_iequals(radur.author, caller->name);
}

bool role_allows(const std::optional<AuthenticatedApiUser>& caller, ChatAction action) {
  if (!caller) return true;
  switch (action) {
    case ChatAction::Read: return true;
    // Relies on the role enumerators rising with privilege; reordering them would change who
    // passes.
    case ChatAction::SendMessage: return caller->role >= types::UserRole::User;
    case ChatAction::Manage: return caller->role >= types::UserRole::Admin;
  }
  // Reached only by a value outside the listed actions, which is refused.
  return false;
}

std::string role_refusal(const AuthenticatedApiUser& caller) {
  return "Role '" + std::string(types::role_name(caller.role)) + "' is not allowed to access this endpoint";
}

}  // namespace corvexa::api::chat
