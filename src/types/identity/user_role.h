#pragma once

// The role of a user of this system, lowest first. The API's authentication,
// the user table and single sign-on all parse role names with one reader.

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvexa::types {

enum class UserRole : std::uint8_t { Viewer = 0, User = 1, Admin = 2, Owner = 3 };

// "viewer", "user", "admin" or "owner".
std::string_view role_name(UserRole role);

// Reads a role name without regard to case ("guest" reads as viewer); any
// other text, the empty one included, gives nothing. No trimming.
std::optional<UserRole> try_from_str_role(std::string_view text);

}  // namespace corvexa::types
