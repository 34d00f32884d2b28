// Authorization queries: the caller's own view and an admin's view of a
// configured user's effective permissions.

#include <gtest/gtest.h>

#include <fstream>

#include "api/auth/auth_middleware.h"
#include "api/routes/auth/authz_routes.h"
#include "api/server/kernel_boot.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "memory/db/store_support.h"
#include "memory/audit/audit_log.h"

namespace corvexa::api::routes {
using namespace corvexa::api::routes::auth;
namespace {

// Checks two views of a user's permissions built from this one configuration. The first test
// parses it and calls whoami_view directly. The others write it to config.toml, boot a kernel on
// it and call the effective permissions route with a caller set by hand. The last test also
// changes the kernel's database between calls, so its steps depend on their order: rows first,
// then the loss of the table.
constexpr std::string_view kConfig = R"(
[[users]]
name = "alice"
role = "admin"
emoji = "🦊"
channel_bindings = { telegram = "1234" }
tool_policy = { allowed_tools = ["file_read"], denied_tools = [] }

[[users]]
name = "bob"

[[groups]]
name = "ops"
members = ["alice"]
roles = ["deployer", "auditor"]

[[groups]]
name = "sre"
members = ["Alice"]
roles = ["deployer"]

[[groups]]
name = "security"
members = []
)";

// Points home_dir at the test's own directory, so that paths derived from it, such as the avatar
// directory, stay inside it.
types::KernelConfig config_of(const std::filesystem::path& home) {
  auto config = types::kernel_config_from_toml(kConfig);
  EXPECT_TRUE(config) << config.error().display();
  config->home_dir = home;
  return *config;
}

// The id is made in a statement of its own because the braces below are evaluated left to right:
// by the time the second field is filled, the name has been moved away.
AuthenticatedApiUser caller(std::string name, types::UserRole role) {
  const auto id = types::UserId::from_name(name);
  return {std::move(name), id, role};
}

TEST(Whoami, GroupsRolesAndTheConfiguredRow) {
  testing::TempDir home;
  const types::KernelConfig config = config_of(home.path());
  const auto avatars = config.effective_user_avatars_dir();
  std::filesystem::create_directories(avatars);
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // view looks for it. Its content is no picture, yet has_avatar is expected to be true.
  std::ofstream(avatars / (types::avatar_id("alice") + ".webp")) << "img";

  // The last argument holds the groups named by the identity provider. "unknown" matches no
  // configured group and must drop out of the answer.
  const Json alice = whoami_view(config, caller("alice", types::UserRole::Admin), {"security", "unknown"});
  EXPECT_EQ(alice["principal"], "user:" + types::UserId::from_name("alice").to_string());
  EXPECT_EQ(alice["role"], "admin");
  // "ops" comes from its member list and "security" from the identity provider. "sre" lists
  // "Alice" with a capital, and members are compared by exact case, so it stays out.
  EXPECT_EQ(alice["groups"], Json::parse(R"(["ops","security"])"));
  EXPECT_EQ(alice["idp_groups"], Json::parse(R"(["security"])"));
  // The union of the group names and the roles those groups grant, sorted: "ops" brings itself,
  // "deployer" and "auditor", while "security" has no roles and brings only itself.
  EXPECT_EQ(alice["roles"], Json::parse(R"(["auditor","deployer","ops","security"])"));
  EXPECT_EQ(alice["emoji"], "🦊");
  EXPECT_EQ(alice["has_avatar"], true);

  // A caller without a configured row still gets an answer, with empty or null fields in place of
  // an error.
  const Json stranger = whoami_view(config, caller("carol", types::UserRole::User), {});
  EXPECT_EQ(stranger["groups"], Json::array());
  EXPECT_EQ(stranger["emoji"], nullptr);
  EXPECT_EQ(stranger["has_avatar"], false);

  // No caller at all is shown as root with the owner role, but without a principal.
  const Json root = whoami_view(config, std::nullopt, {});
  EXPECT_EQ(root["name"], "root");
  EXPECT_EQ(root["role"], "owner");
  EXPECT_EQ(root["user_id"], root_user_id().to_string());
  EXPECT_EQ(root["principal"], nullptr);
}

// Calls the route function directly with no router in front, so the path parameter arrives as raw
// text and the caller is exactly what the test passes in.
class AuthzRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file must be written and closed before the boot, which takes its configuration from this
    // directory.
    std::ofstream(home_.path() / "config.toml") << kConfig;
    auto booted = boot_kernel(home_.path());
    ASSERT_TRUE(booted) << booted.error();
    state_.kernel = *booted;
  }
  void TearDown() override {
    // TearDown also runs when an assertion in SetUp has failed, and then there may be no kernel to
    // shut down.
    if (state_.kernel) shutdown_kernel(*state_.kernel);
  }
  HttpResponse effective(std::string user_id, std::optional<AuthenticatedApiUser> who) {
    HttpRequest request;
    request.method = "GET";
    request.params = {{"user_id", std::move(user_id)}};
    request.user = std::move(who);
    return effective_permissions_route(state_, request);
  }

  // Declared before the state so that it is destroyed after it: the directory outlives what the
  // state holds.
  testing::TempDir home_;
  AppState state_;
};

TEST_F(AuthzRouteTest, EffectivePermissionsNeedAnAdminAndAConfiguredUser) {
  const auto admin = caller("alice", types::UserRole::Admin);
  const HttpResponse by_name = effective("alice", admin);
  ASSERT_EQ(by_name.status, 200u) << by_name.body;
  // A user can be named by configured name or by UUID, and both must give the same body.
  EXPECT_EQ(effective(types::UserId::from_name("alice").to_string(), admin).body, by_name.body);
  const Json alice = Json::parse(by_name.body);
  EXPECT_EQ(alice["user_id"], types::UserId::from_name("alice").to_string());
  EXPECT_EQ(alice["role"], "admin");
  EXPECT_EQ(alice["tool_policy"], Json::parse(R"({"allowed_tools":["file_read"],"denied_tools":[]})"));
  EXPECT_EQ(alice["tool_categories"], nullptr);
  EXPECT_EQ(alice["channel_bindings"], Json::parse(R"({"telegram":"1234"})"));
  EXPECT_EQ(alice["channel_tool_rules"], Json::object());
  // Bob's row sets no role, so this is the default.
  EXPECT_EQ(Json::parse(effective("bob", admin).body)["role"], "user");

  // Refusals come before the path is looked at, and each is audited.
  const HttpResponse refused = effective("alice", caller("alice", types::UserRole::User));
  // Alice asks about herself and is still refused: the caller's role decides, not whose row it is.
  EXPECT_EQ(refused.status, 403u);
  EXPECT_EQ(Json::parse(refused.body)["message"], "Admin role required for authz access");
  const HttpResponse anonymous = effective("alice", std::nullopt);
  EXPECT_EQ(anonymous.status, 403u);
  EXPECT_EQ(Json::parse(anonymous.body)["message"],
            "Authenticated Admin role required for authz access (configure an admin api_key)");
  const auto entries = state_.kernel->audit_log()->recent(10);
  // Two refusals so far, the user and the anonymous caller. The lookups that succeeded must not
  // add to the count.
  const auto denied = std::count_if(entries.begin(), entries.end(), [](const memory::AuditEntry& entry) {
    return entry.detail.starts_with("authz/effective endpoint denied for ") && entry.outcome == "denied";
  });
  EXPECT_EQ(denied, 2);

  // The route decodes the percent escape itself: the message below shows a space where the request
  // had %20.
  const HttpResponse missing = effective("Alice%20B", admin);
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(Json::parse(missing.body)["message"],
            "no user matches 'Alice B' (try a configured name or canonical UUID)");
}

// The bindings shown are the approved identities the database binds to the
// user: of two of one channel type the later platform id stays and a pending
// one does not count; an approved identity of a user not configured shows
// nothing; when the read fails the configured bindings stand in.
TEST_F(AuthzRouteTest, ChannelBindingsAreTheApprovedIdentitiesOfTheDatabase) {
  const auto admin = caller("alice", types::UserRole::Admin);
  const auto bindings = [&](std::string name) { return Json::parse(effective(std::move(name), admin).body)["channel_bindings"]; };
  {
    // The block gives the connection back before the route has to read the same database.
    auto c = memory::borrow(*state_.kernel->connection_pool());
    ASSERT_TRUE(c);
    for (const auto& [channel, platform, status, user] :
         {std::tuple{"telegram", "9999", "approved", "alice"}, std::tuple{"slack", "U1", "pending", "alice"},
          std::tuple{"discord", "42", "approved", "carol"}}) {
      // Only the telegram row should show for alice: the slack row is pending, and the discord row
      // belongs to carol.
      ASSERT_TRUE((*c)->execute("INSERT INTO channel_identities (channel_type, platform_id, status, user_id, "
                                "first_seen, last_seen, attempt_count) VALUES (?1, ?2, ?3, ?4, 't', 't', 1)",
                                std::string(channel), std::string(platform), std::string(status),
                                types::UserId::from_name(user).to_string()));
    }
  }
  // The database replaces the configured bindings and is not merged with them: the configured
  // "1234" is gone.
  EXPECT_EQ(bindings("alice"), Json::parse(R"({"telegram":"9999"})"));
  EXPECT_EQ(bindings("bob"), Json::object());
  // Carol has an approved identity but no configured row, and the row is what makes a user known
  // here.
  EXPECT_EQ(effective("carol", admin).status, 404u);

  {
    auto c = memory::borrow(*state_.kernel->connection_pool());
    ASSERT_TRUE(c);
    // Without the table the read fails, which differs from a read that finds no rows: that one
    // gave bob an empty object above.
    ASSERT_TRUE((*c)->execute("DROP TABLE channel_identities"));
  }
  // Started only now, so the single warning counted below belongs to the one call after the table
  // was dropped.
  testing::LogCapture log;
  EXPECT_EQ(bindings("alice"), Json::parse(R"({"telegram":"1234"})"));
  EXPECT_EQ(log.count("channel identity user bindings lookup failed; falling back to the config index"), 1u);
}

}  // namespace
}  // namespace corvexa::api::routes
