// The live credential tables: credential resolution, the root-token list,
// the user API-key table, the checks against them (Argon2 rows on the
// verifier pool), the server secret and the upgrade-hint file.

#include "api/auth/credential_tables.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <thread>

#include "api/auth/verifier_pool.h"
#include "core/fs.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace corvexa::api {
namespace {

using types::UserRole;

TEST(ResolveCredential, EnvironmentWinsUnlessBlankAndVaultReferencesNeedAVault) {
  testing::TempDir home;
  {
    testing::ScopedEnv env{{"RADUR_OSTREL_API_KEY", std::nullopt}, {"CORVEXA_API_KEY", "  "}};
    EXPECT_EQ(resolve_credential("configured", "CORVEXA_API_KEY", home.path()), "configured");
  }
  {
    testing::ScopedEnv env{{"RADUR_OSTREL_API_KEY", std::nullopt}, {"CORVEXA_API_KEY", " k "}};
    EXPECT_EQ(resolve_credential("configured", "CORVEXA_API_KEY", home.path()), " k ");
    ApiAuthSnapshot snapshot;
    snapshot.api_key = "configured";
    EXPECT_EQ(master_credential(snapshot).api_key, "k");
  }
  testing::ScopedEnv env{{"RADUR_OSTREL_API_KEY", std::nullopt}, {"CORVEXA_API_KEY", std::nullopt}};
  EXPECT_EQ(resolve_credential("  vault:missing ", "CORVEXA_API_KEY", home.path()), "");
}

TEST(RootTokens, LinesMatchExactlyAndTheEmptyTokenNever) {
  EXPECT_TRUE(matches_master_token("a\n\nb", "a"));
  EXPECT_TRUE(matches_master_token("a\n\nb", "b"));
  EXPECT_FALSE(matches_master_token("a\n\nb", ""));
  EXPECT_FALSE(matches_master_token("a\n\nb", "a\nb"));
  EXPECT_FALSE(matches_master_token("", ""));
}

TEST(RootTokens, DashboardCredentialsAddNoFixedToken) {
  testing::ScopedEnv env{{"RADUR_OSTREL_API_KEY", std::nullopt},      {"CORVEXA_API_KEY", std::nullopt},
                         {"RADUR_OSTREL_DASHBOARD_USER", std::nullopt}, {"CORVEXA_DASHBOARD_USER", std::nullopt},
                         {"RADUR_OSTREL_DASHBOARD_PASS", std::nullopt}, {"CORVEXA_DASHBOARD_PASS", std::nullopt}};
  ApiAuthSnapshot snapshot;
  snapshot.api_key_hash = hash_device_token("k");
  snapshot.dashboard_user = "admin";
  snapshot.dashboard_pass = "pw";
  EXPECT_TRUE(valid_api_tokens(snapshot).empty());
  EXPECT_TRUE(has_dashboard_credentials(snapshot));
  const auto key = dashboard_token_key(snapshot, "secret");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->user, "admin");
  EXPECT_FALSE(dashboard_token_key(snapshot, ""));  // no server secret: no dashboard token
  snapshot.api_key = " master ";
  EXPECT_EQ(valid_api_tokens(snapshot), std::vector<std::string>{"master"});
}

TEST(UserTable, RolesParseOnceAndBlankHashesGetNoRow) {
  ApiAuthSnapshot snapshot;
  snapshot.users = {{"ann", "ADMIN", hash_device_token("a")},
                    {"bo", "admni", hash_device_token("b")},
                    {"cy", "guest", hash_device_token("c")},
                    {"dee", "owner", "   "},
                    {"eve", "owner", std::nullopt}};
  snapshot.paired_devices = {{"phone1", hash_device_token("d")}};
  const auto table = user_api_key_table(snapshot);
  ASSERT_EQ(table.size(), 4u);
  EXPECT_EQ(table[0].role, UserRole::Admin);
  EXPECT_EQ(table[1].role, UserRole::User);  // misspelt
  EXPECT_EQ(table[2].role, UserRole::Viewer);
  EXPECT_EQ(table[3].name, "device:phone1");
  EXPECT_EQ(table[3].user_id, types::UserId::from_name("device:phone1"));
}

TEST(UserTable, DigestRowsInlineArgonRowsOnThePool) {
  const auto slow = hash_password("slow-key");
  ASSERT_TRUE(slow);
  const std::vector<ApiUserAuth> table = {
      {"slow", UserRole::Owner, *slow, types::UserId::from_name("slow")},
      {"fast", UserRole::User, hash_device_token("fast-key"), types::UserId::from_name("fast")},
  };
  VerifierPool pool(1);
  auto fast = find_user_api_key(pool, table, "fast-key");
  ASSERT_TRUE(fast);
  EXPECT_EQ(fast->name, "fast");
  EXPECT_EQ(pool.completed(), 0u);  // a digest row never waits for Argon2
  auto found = find_user_api_key(pool, table, "slow-key");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "slow");
  EXPECT_EQ(pool.completed(), 1u);
  EXPECT_FALSE(find_user_api_key(pool, table, "nope"));
  EXPECT_TRUE(master_hash_matches(pool, *slow, "slow-key"));
  EXPECT_EQ(pool.completed(), 3u);
  EXPECT_FALSE(master_hash_matches(pool, "", "slow-key"));
}

TEST(VerifierPool, RunsChecksOffTheCallingThreadAndSurvivesAThrow) {
  VerifierPool pool(2);
  const auto caller = std::this_thread::get_id();
  std::thread::id ran_on;
  EXPECT_TRUE(pool.run([&] {
    ran_on = std::this_thread::get_id();
    return true;
  }));
  EXPECT_NE(ran_on, caller);
  EXPECT_FALSE(pool.run([]() -> bool { throw std::runtime_error("boom"); }));
  EXPECT_TRUE(pool.run([] { return true; }));
}

TEST(MasterKeyState, PlainComparisonAndOneHintPerRun) {
  MasterKeyState state(std::filesystem::path("/nonexistent"));
  EXPECT_FALSE(state.is_configured());
  EXPECT_FALSE(state.plain_matches(""));
  state.set("k", "");
  EXPECT_TRUE(state.is_configured());
  EXPECT_TRUE(state.plain_matches("k"));
  EXPECT_FALSE(state.plain_matches("k2"));
  EXPECT_TRUE(state.claim_hint());
  EXPECT_FALSE(state.claim_hint());
}

TEST(ServerSecret, CreatedPrivateOnceThenReused) {
  testing::TempDir home;
  const auto first = load_or_create_server_secret(home.path());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->size(), 32u);
  struct stat st {};
  ASSERT_EQ(::stat((home.path() / "data" / "auth-token.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto second = load_or_create_server_secret(home.path());
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);

  ::chmod((home.path() / "data" / "auth-token.key").c_str(), 0644);
  EXPECT_FALSE(load_or_create_server_secret(home.path()));  // readable by others: refused
}

TEST(UpgradeHint, PrivateFileWithTheFiveLines) {
  testing::TempDir home;
  const auto path = home.path() / "api-key-hash.upgrade-hint";
  ASSERT_TRUE(write_upgrade_hint(path, "api_key_hash", "api_key", "$sha256$ab"));
  const auto text = core::read_file(path);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "# Generated by corvexa on legacy-plaintext authentication.\n"
            "# Set this value in config.toml as `api_key_hash = \"…\"`,\n"
            "# then remove the plaintext `api_key` field, then DELETE this file.\n"
            "# File mode is 0600 — readable only to the daemon UID.\n"
            "$sha256$ab\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace corvexa::api
