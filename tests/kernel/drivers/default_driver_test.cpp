/*
 * These tests build the kernel's default driver from a configuration and check which driver
 * results and what is written back into that configuration. The relay login is replaced by a
 * function that counts how often it is asked, so a test can tell a relay that was passed over from
 * one that was asked and refused. Catalogue and suppression files go into a temporary home folder,
 * and PATH and HOME are redirected where a test depends on them. Command-line agents are fake
 * programs with a fixed output.
 */
#include "kernel/drivers/default_driver.h"

#include <gtest/gtest.h>

#include "support/completion_request.h"
#include "support/fake_cli_agent.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::kernel {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// The relay as the gateway program would answer: logged in, or not.
tovrinet::CredentialSource relay_answering(bool logged_in, int* asked) {
  // The lambda copies the pointer, not the count, so the caller's integer has to outlive each
  // driver chain that may still ask. The credential is made afresh on each call.
  return [=](bool) -> std::expected<tovrinet::TovrinetCredential, tovrinet::CredentialError> {
    ++*asked;
    if (!logged_in) return std::unexpected(tovrinet::CredentialError(tovrinet::CredentialError::Kind::NotLoggedIn));
    return tovrinet::TovrinetCredential{"https://relay.example/v1", "rk", std::nullopt};
  };
}

// Every test gets its own home folder and starts without the relay's key variable, so a key set on
// the developer's machine cannot change which driver is chosen.
class DefaultDriverTest : public ::testing::Test {
 protected:
  types::KernelConfig config_for(std::string provider) {
    types::KernelConfig config;
    config.home_dir = home_.path();
    config.default_model.provider = std::move(provider);
    config.default_model.model = "m";
    // With no key variable named here, the default model itself points at no key, and a test that
    // wants one sets the relay's own variable.
    config.default_model.api_key_env.clear();
    return config;
  }
  TempDir home_;
  ScopedEnv env_{{"TOVRINET_API_KEY", std::nullopt}};
};

TEST_F(DefaultDriverTest, ASignedInRelayServesWhenNothingConfiguresIt) {
  int asked = 0;
  auto config = config_for("tovrinet");
  // The configuration is passed as a variable because the build changes it: later checks read the
  // chosen provider, model and base URL from it.
  auto chain = build_default_driver(config, false, relay_answering(true, &asked));
  EXPECT_EQ(asked, 1);
  EXPECT_NE(dynamic_cast<tovrinet::ManagedTovrinetDriver*>(chain.driver.get()), nullptr);

  // Configured explicitly (a key variable is set): the relay program is not
  // asked and the built-in endpoint is used with that key.
  asked = 0;
  // This variable hides the fixture's unset one until the end of the test, so the build below
  // finds a key. A fresh configuration is used because the first build may have altered the other.
  ScopedEnv key{{"TOVRINET_API_KEY", "tk"}};
  auto keyed = config_for("tovrinet");
  chain = build_default_driver(keyed, false, relay_answering(true, &asked));
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(keyed.default_model.base_url, std::string(kRelayDefaultBaseUrl));
  EXPECT_EQ(dynamic_cast<tovrinet::ManagedTovrinetDriver*>(chain.driver.get()), nullptr);
}

// With only the relay's command-line login found, the default model is the
// account's first curated text model by tier; without a usable list it is
// the built-in one.
TEST_F(DefaultDriverTest, ASignedInRelayDefaultsToTheAccountsBestCatalogueModel) {
  // PATH holds only an empty folder, so no installed command-line agent can be found and win over
  // the relay.
  TempDir bin;
  ScopedEnv env{{"PATH", bin.path().string()}};
  // The smart model stands second in the file, so choosing it shows that the tier decides and not
  // the order.
  testing::write_file(home_ / "providers" / "relay.toml",
                      "[provider]\nid = \"tovrinet\"\n"
                      "[[models]]\nid = \"alpha-fast\"\ndisplay_name = \"A\"\ntier = \"fast\"\n"
                      "context_window = 1000\nmax_output_tokens = 100\ninput_cost_per_m = 1.0\noutput_cost_per_m = 1.0\n"
                      "[[models]]\nid = \"beta-one\"\ndisplay_name = \"B\"\ntier = \"smart\"\n"
                      "context_window = 1000\nmax_output_tokens = 100\ninput_cost_per_m = 1.0\noutput_cost_per_m = 1.0\n");
  // An absent account list and a list that shares nothing with the catalogue both end at the
  // built-in model. " Beta-One " still matches "beta-one", so account ids are compared without
  // regard to case or surrounding spaces.
  struct Case {
    std::optional<std::vector<std::string>> account;
    std::string model;
  };
  const Case cases[] = {
      {std::vector<std::string>{"alpha-fast", " Beta-One "}, "beta-one"},
      {std::vector<std::string>{"alpha-fast"}, "alpha-fast"},
      {std::vector<std::string>{"unknown"}, std::string(kRelayFallbackModel)},
      {std::nullopt, std::string(kRelayFallbackModel)},
  };
  for (const Case& c : cases) {
    int asked = 0;
    auto config = config_for("auto");
    auto chain = build_default_driver(config, false, relay_answering(true, &asked), [&] { return c.account; });
    EXPECT_EQ(config.default_model.provider, "tovrinet");
    EXPECT_EQ(config.default_model.model, c.model);
    EXPECT_NE(dynamic_cast<tovrinet::ManagedTovrinetDriver*>(chain.driver.get()), nullptr);
  }
}

// The relay would answer as signed in, so a count of zero shows that suppression is looked up
// before the login is tried.
TEST_F(DefaultDriverTest, ASuppressedRelayIsNeitherAskedNorUsed) {
  testing::write_file(home_ / "data" / "suppressed_providers.json", R"(["tovrinet"])");
  int asked = 0;
  auto config = config_for("tovrinet");
  auto chain = build_default_driver(config, false, relay_answering(true, &asked));
  EXPECT_EQ(asked, 0);
  EXPECT_FALSE(chain.driver->is_configured());  // the stub driver
}

// Here too the relay is signed in, yet "none" is a choice in its own right, unlike "auto", and
// starts no search.
TEST_F(DefaultDriverTest, NoProviderMeansNoRelayLogin) {
  int asked = 0;
  auto config = config_for("none");
  auto chain = build_default_driver(config, true, relay_answering(true, &asked));
  EXPECT_EQ(asked, 0);
  EXPECT_FALSE(chain.driver->is_configured());
}

// A fresh installation with no provider key but a signed-in command-line
// agent on PATH uses that agent.
TEST_F(DefaultDriverTest, DetectionFindsAnInstalledCodingAgent) {
  // The fake agent's folder is the whole PATH and HOME is temporary, so neither agents nor logins
  // of the machine take part.
  TempDir bin;
  testing::FakeCliAgent claude(bin.path(), "claude", {{"stdout", R"({"result":"from claude"})"}});
  ScopedEnv env{{"PATH", bin.path().string()}, {"HOME", home_.path().string()}};
  auto config = config_for("auto");
  // Detection starts with no model named. The request further down uses whatever model name the
  // build left in the configuration.
  config.default_model.model.clear();
  int asked = 0;
  auto chain = build_default_driver(config, false, relay_answering(false, &asked));
  ASSERT_EQ(config.default_model.provider, "claude-code");
  ASSERT_TRUE(chain.driver->is_coding_radur());
  auto reply = chain.driver->complete(testing::completion_request({types::Message::user("Hi")}, std::nullopt,
                                                                  config.default_model.model));
  ASSERT_TRUE(reply) << reply.error().display();
  // The fake prints a JSON object, and only its `result` text becomes the reply.
  EXPECT_EQ(reply->text(), "from claude");
}

// Claude Code profile folders become one driver each, used in turn, each
// pointing the tool at its own configuration folder.
TEST_F(DefaultDriverTest, ClaudeProfilesRotateTheirConfigurationFolders) {
  TempDir bin;
  testing::FakeCliAgent claude(bin.path(), "claude", {{"stdout", R"({"result":"ok"})"}});
  ScopedEnv env{{"HOME", home_.path().string()}};
  auto config = config_for("claude-code");
  // For this provider the URL setting holds the path of the program to run, which is why PATH can
  // stay as it is.
  config.provider_urls["claude-code"] = claude.program().string();
  // One folder is written with a tilde and one in full. The tilde is resolved against HOME, so the
  // first must reach the tool as the home folder followed by profile-a.
  config.default_model.cli_profile_dirs = {"~/profile-a", (home_.path() / "profile-b").string()};
  int asked = 0;
  auto chain = build_default_driver(config, false, relay_answering(false, &asked));
  ASSERT_TRUE(chain.driver->complete(testing::completion_request({types::Message::user("Hi")})));
  const auto records = claude.records();
  // One request must start the tool once. It is the first of the rotation, so the record carries
  // the first folder.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["env"].value("CLAUDE_CONFIG_DIR", ""), (home_.path() / "profile-a").string());
}

}  // namespace
}  // namespace corvexa::kernel
