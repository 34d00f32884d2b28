/*
 * Checks how environment variables are looked up: through an overlay that tests lay over the
 * process environment, through the two product prefixes, and in the filtered set handed to child
 * processes. Each test puts its variables in a ScopedEnv, whose entries last only until the end of
 * its scope. The lookups and the child environment read the same overlay, so one ScopedEnv steers
 * both.
 */
#include "core/env.h"

#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace corvexa::core {
namespace {

using testing::ScopedEnv;

TEST(EnvOverlay, OverlayComesBeforeTheProcessEnvironmentAndCanHideIt) {
  // Taken before there is any overlay, as the value that must show again once both scopes below
  // have ended.
  const char* path = std::getenv("PATH");
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(env_get("PATH"), path);
  {
    ScopedEnv env{{"PATH", "/overlay/bin"}, {"CORVEXA_TEST_ONLY_OVERLAY", "v"}};
    EXPECT_EQ(env_get("PATH"), "/overlay/bin");
    EXPECT_EQ(env_get("CORVEXA_TEST_ONLY_OVERLAY"), "v");
    EXPECT_EQ(child_environment().at("PATH"), "/overlay/bin");
  }
  {
    // An entry without a value hides the variable, which is different from leaving it out: the
    // process still has a PATH, but neither lookup may show it.
    ScopedEnv env{{"PATH", std::nullopt}};
    EXPECT_EQ(env_get("PATH"), std::nullopt);
    EXPECT_FALSE(child_environment().contains("PATH"));
  }
  // Forgetting the overlay entries shows the process value again.
  EXPECT_EQ(env_get("PATH"), path);
  EXPECT_EQ(child_environment().at("PATH"), path);
  EXPECT_EQ(env_get("CORVEXA_TEST_ONLY_OVERLAY"), std::nullopt);
}

TEST(ChildEnvironment, PassesTheAllowListAndAskedNamesButNeverAReservedOne) {
  ScopedEnv env{{"LANG", "C.UTF-8"},
                {"LC_TIME", "C"},
                {"EDITOR_TEST_ONLY", "vi"},
                {"UNLISTED_TEST_ONLY", "x"},
                {"RADUR_OSTREL_VAULT_KEY", "vault-key"},
                {"CORVEXA_VAULT_KEY", "vault-key"},
                {"CORVEXA_TEST_ONLY_OVERLAY", "v"},
                {"OPENAI_API_KEY", "sk-secret"},
                {"GITHUB_TOKEN", "ghp-secret"},
                {"DB_Password", "pw"},
                {"SSLKEYLOGFILE", "/tmp/keys"},
                {"LD_PRELOAD", "/tmp/evil.so"}};
  // Of the names asked for, only EDITOR_TEST_ONLY may pass. The others are reserved, and being
  // reserved outweighs being asked for; DB_Password shows that a name in mixed case is caught as
  // well.
  const std::vector<std::string> asked = {"EDITOR_TEST_ONLY", "RADUR_OSTREL_VAULT_KEY", "CORVEXA_VAULT_KEY",
                                          "OPENAI_API_KEY",   "GITHUB_TOKEN",           "DB_Password",
                                          "SSLKEYLOGFILE",    "LD_PRELOAD",             "CORVEXA_TEST_ONLY_OVERLAY"};
  const auto child = child_environment(asked);
  EXPECT_EQ(child.at("LANG"), "C.UTF-8");
  EXPECT_EQ(child.at("LC_TIME"), "C");
  EXPECT_EQ(child.at("EDITOR_TEST_ONLY"), "vi");
  EXPECT_FALSE(child.contains("UNLISTED_TEST_ONLY"));
  for (const auto& name : asked) {
    if (name == "EDITOR_TEST_ONLY") continue;
    EXPECT_TRUE(is_reserved_env_name(name)) << name;
    EXPECT_FALSE(child.contains(name)) << name;
  }
  // Without asking, only the allow-list passes: no variable of the parent
  // beyond it, whatever the parent holds.
  for (const auto& [name, value] : child_environment()) {
    // An entry that ends in an underscore stands for a family of names: an entry LC_ would admit
    // LC_TIME. Any other entry has to equal the whole name.
    const bool listed = std::ranges::any_of(kChildEnvAllowList, [&](std::string_view entry) {
      return entry.ends_with('_') ? name.starts_with(entry) : name == entry;
    });
    EXPECT_TRUE(listed) << name;
  }
}

struct EnvVarCase {
  const char* label;
  std::optional<std::string_view> primary;  // RADUR_OSTREL_<suffix>
  std::optional<std::string_view> legacy;   // CORVEXA_<suffix>
  std::optional<std::string_view> bare;     // <suffix> alone
  // No value means that neither prefixed variable held anything usable.
  std::optional<std::string> expected;
};

TEST(EnvVar, TakesTheFirstUsableValueUnderTheTwoPrefixes) {
  const EnvVarCase cases[] = {
      {"primary wins", "/a", "/b", std::nullopt, "/a"},
      {"blank primary falls through", "   ", "/data/cx", std::nullopt, "/data/cx"},
      {"empty primary falls through", "", "/b", std::nullopt, "/b"},
      {"answered untrimmed", std::nullopt, " /x ", std::nullopt, " /x "},
      {"invalid UTF-8 is absent", "\xff\xfe", "/b", std::nullopt, "/b"},
      {"overlong UTF-8 is absent", "\xc0\xaf", "/b", std::nullopt, "/b"},
      {"encoded surrogate is absent", "\xed\xa0\x80", "/b", std::nullopt, "/b"},
      // NBSP, ideographic space, line separator, tab and newline are all
      // Unicode White_Space.
      {"Unicode blank falls through", "\xc2\xa0\xe3\x80\x80\xe2\x80\xa8\t\n", "/b", std::nullopt, "/b"},
      // U+200B ZERO WIDTH SPACE is not White_Space.
      {"zero width space counts", "\xe2\x80\x8b", "/b", std::nullopt, "\xe2\x80\x8b"},
      {"both blank", " ", "\t", std::nullopt, std::nullopt},
      {"suffix alone never read", std::nullopt, std::nullopt, "/bare", std::nullopt},
  };
  // Each candidate is judged by itself, the primary first. A blank value or invalid UTF-8 moves
  // the search on: three spaces in the primary give way to /data/cx. The value chosen is returned
  // byte for byte, so " /x " keeps its spaces.
  constexpr std::string_view kSuffix = "ENVVAR_TEST";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // All three names are set in every case, to no value where the case has none, so that a
    // variable from the surrounding shell cannot change the result.
    ScopedEnv env{{"RADUR_OSTREL_ENVVAR_TEST", c.primary},
                  {"CORVEXA_ENVVAR_TEST", c.legacy},
                  {"ENVVAR_TEST", c.bare}};
    EXPECT_EQ(env_var(kSuffix), c.expected);
  }
}

TEST(EnvVarNamed, StripsOneCaseSensitivePrefixThenReadsBothForms) {
  ScopedEnv env{{"RADUR_OSTREL_API_KEY", std::nullopt},
                {"CORVEXA_API_KEY", "legacy-key"},
                {"RADUR_OSTREL_corvexa_api_key", "lower"},
                {"RADUR_OSTREL_SERVER_URL", std::nullopt},
                {"CORVEXA_SERVER_URL", std::nullopt},
                {"SERVER_URL", "http://bare"},
                {"RADUR_OSTREL_CORVEXA", "short"}};
  // All three spellings reduce to the suffix API_KEY. The primary form is hidden above, so each
  // lookup goes on to CORVEXA_API_KEY and finds legacy-key.
  EXPECT_EQ(env_var_named("CORVEXA_API_KEY"), "legacy-key");
  EXPECT_EQ(env_var_named("RADUR_OSTREL_API_KEY"), "legacy-key");
  EXPECT_EQ(env_var_named("API_KEY"), "legacy-key");
  // A lower-case prefix is not a prefix: the whole name is the suffix.
  EXPECT_EQ(env_var_named("corvexa_api_key"), "lower");
  // SERVER_URL does hold a value, but only without a prefix, and that form is not consulted.
  EXPECT_EQ(env_var_named("SERVER_URL"), std::nullopt);
  // Shorter than the prefix: no match, so the name is the suffix.
  EXPECT_EQ(env_var_named("CORVEXA"), "short");

  // Changes the overlay while it is in force. The primary form now wins even though the name asked
  // for carries the legacy prefix.
  env.set("RADUR_OSTREL_API_KEY", "primary-key");
  EXPECT_EQ(env_var_named("CORVEXA_API_KEY"), "primary-key");
}

}  // namespace
}  // namespace corvexa::core
