#include "types/identity/user_role.h"

#include <string>

#include "core/text.h"

namespace corvexa::types {

std::string_view role_name(UserRole role) {
  switch (role) {
    case UserRole::Viewer:
      return "viewer";
    case UserRole::User:
      return "user";
    case UserRole::Admin:
      return "admin";
    case UserRole::Owner:
      return "owner";
  }
  return "viewer";
}

std::optional<UserRole> try_from_str_role(std::string_view text) {
  const std::string lower = core::to_lower(text);
  if (lower == "viewer" || lower == "guest") return UserRole::Viewer;
  if (lower == "user") return UserRole::User;
  if (lower == "admin") return UserRole::Admin;
  if (lower == "owner") return UserRole::Owner;
  return std::nullopt;
}

}  // namespace corvexa::types
