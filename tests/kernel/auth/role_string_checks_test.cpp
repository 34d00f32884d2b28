// The start-up checks of the role strings and group targets that the
// authentication sections name: what they count, never what they refuse.

#include "kernel/auth/role_string_checks.h"

#include <gtest/gtest.h>

namespace corvexa::kernel {
namespace {

TEST(RoleStringChecks, CountOnlyValuesThatNameNoRoleOrGroup) {
  types::ChannelRoleMapping mapping;
  EXPECT_EQ(validate_channel_role_mapping(mapping), 0u);
  mapping.telegram = types::TelegramRoleMapping{"ADMIN", "owner", "admn"};
  mapping.discord = types::DiscordRoleMapping{{{"Moderators", "moderator"}, {"Team", "guest"}}};
  mapping.slack = types::SlackRoleMapping{std::nullopt, std::nullopt, "", "viewer"};
  // "admn", "moderator" and the empty text name no role.
  EXPECT_EQ(validate_channel_role_mapping(mapping), 3u);

  types::ExternalAuthConfig section;
  section.role_map = {{"admins", "Owner"}, {"staff", "superuser"}};
  section.group_map = {{"eng", "engineering"}, {"ops-team", "ops"}};
  EXPECT_EQ(validate_oidc_role_map(section), 1u);
  types::GroupConfig ops;
  ops.name = "ops";
  EXPECT_EQ(validate_oidc_group_map(section, {ops}), 1u);
  EXPECT_EQ(validate_oidc_group_map(section, {}), 2u);
}

}  // namespace
}  // namespace corvexa::kernel
