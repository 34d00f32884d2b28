/*
 * Pins how role names are read and ranked. Letter case is ignored, but surrounding whitespace is
 * not trimmed, and unknown text gives nullopt.
 */
#include "types/identity/user_role.h"

#include <gtest/gtest.h>

namespace corvexa::types {
namespace {

TEST(UserRoleTest, ReadsRoleNamesWithoutRegardToCaseAndNothingElse) {
  const struct {
    const char* text;
    std::optional<UserRole> role;
  } cases[] = {
      {"viewer", UserRole::Viewer}, {"GUEST", UserRole::Viewer}, {"User", UserRole::User},
      {"ADMIN", UserRole::Admin},   {"owner", UserRole::Owner},  {" owner", std::nullopt},
      {"", std::nullopt},           {"root", std::nullopt},      {"admin\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(try_from_str_role(c.text), c.role) << c.text;
}

// Checking neighbours is enough to fix the whole order. The loop covers the names role_name gives;
// "guest" also reads as Viewer, so it would not come back unchanged.
TEST(UserRoleTest, RolesAreOrderedAndNamedInLowerCase) {
  EXPECT_LT(UserRole::Viewer, UserRole::User);
  EXPECT_LT(UserRole::User, UserRole::Admin);
  EXPECT_LT(UserRole::Admin, UserRole::Owner);
  for (auto role : {UserRole::Viewer, UserRole::User, UserRole::Admin, UserRole::Owner}) {
    EXPECT_EQ(try_from_str_role(role_name(role)), role);
  }
}

}  // namespace
}  // namespace corvexa::types
