/*
 * Two linear scans over the configured users that stop at the first match, so of two rows with the
 * same name the earlier wins.
 */
#include "types/config/users/user_lookup.h"

namespace corvexa::types {

const UserConfig* find_configured_user(std::span<const UserConfig> users, const UserId& id) {
  for (const UserConfig& user : users) {
    if (UserId::from_name(user.name) == id) return &user;
  }
  return nullptr;
}

const UserConfig* configured_owner(std::span<const UserConfig> users) {
  for (const UserConfig& user : users) {
    if (user.role == "owner") return &user;
  }
  return nullptr;
}

}  // namespace corvexa::types
