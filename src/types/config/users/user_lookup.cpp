#include "types/config/users/user_lookup.h"

namespace corvexa::types {

const UserConfig* find_configured_user(std::span<const UserConfig> users, const UserId& id) {
  for (const UserConfig& user : users) {
    if (UserId::from_name(user.name) == id) return &user;
  }
  return nullptr;
}

}  // namespace corvexa::types
