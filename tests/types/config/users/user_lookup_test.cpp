#include "types/config/users/user_lookup.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvexa::types {
namespace {

UserConfig user(std::string name, double hourly) {
  UserConfig out;
  out.name = std::move(name);
  out.budget = UserBudgetConfig{};
  out.budget->max_hourly_usd = hourly;
  return out;
}

TEST(FindConfiguredUser, MatchesTheDerivedIdOfTheExactNameFirstRowWins) {
  const std::vector<UserConfig> users{user("Alice", 1), user("bob", 2), user("Alice", 3)};
  const UserConfig* alice = find_configured_user(users, UserId::from_name("Alice"));
  ASSERT_NE(alice, nullptr);
  EXPECT_EQ(alice, &users[0]);
  EXPECT_EQ(find_configured_user(users, UserId::from_name("bob")), &users[1]);
  // No case folding or trimming: another spelling is another id.
  EXPECT_EQ(find_configured_user(users, UserId::from_name("alice")), nullptr);
  EXPECT_EQ(find_configured_user(users, UserId::from_name(" bob")), nullptr);
  EXPECT_EQ(find_configured_user({}, UserId::from_name("bob")), nullptr);
}

}  // namespace
}  // namespace corvexa::types
