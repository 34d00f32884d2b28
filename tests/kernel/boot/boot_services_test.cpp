#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/fs.h"
#include "kernel/boot/registry_sync.h"
#include "kernel/boot/relay_entry.h"
#include "kernel/drivers/default_driver.h"
#include "kernel/kernel_fixture.h"
#include "memory/db/store_support.h"
#include "support/log_capture.h"

namespace corvexa::kernel {
namespace {

namespace fs = std::filesystem;
using testing::KernelTest;

constexpr std::string_view kUsersWithBindings =
    "[[users]]\nname = \"alice\"\nrole = \"owner\"\n[users.channel_bindings]\ntelegram = \"111\"\n"
    "discord = \"222\"\n";

// The configured bindings become approved identities bound by the
// configuration, and a row that pairing approved before keeps its user and
// its binder across boots.
TEST_F(KernelTest, ConfiguredChannelBindingsBecomeApprovedIdentitiesWithoutTouchingExistingOnes) {
  {
    auto c = memory::borrow(*kernel_->memory_substrate()->pool());
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->execute("INSERT INTO channel_identities (channel_type, platform_id, status, user_id, first_seen, "
                              "last_seen, attempt_count, bound_at, bound_by) VALUES ('discord', '222', 'approved', "
                              "'someone', 'x', 'x', 2, 'x', 'pairing')"));
  }
  testing::LogCapture log;
  boot_kernel(std::string(kUsersWithBindings));
  EXPECT_EQ(log.count("RBAC enabled with 1 users"), 1u);

  auto c = memory::borrow(*kernel_->memory_substrate()->pool());
  ASSERT_TRUE(c);
  const std::string alice = types::UserId::from_name("alice").to_string();
  EXPECT_EQ((*c)->query_row<std::string>("SELECT status || '/' || user_id || '/' || bound_by || '/' || attempt_count "
                                         "FROM channel_identities WHERE channel_type = 'telegram' AND platform_id = '111'"),
            "approved/" + alice + "/config/0");
  EXPECT_EQ((*c)->query_row<std::string>("SELECT user_id || '/' || bound_by FROM channel_identities "
                                         "WHERE channel_type = 'discord' AND platform_id = '222'"),
            "someone/pairing");
}

// What a registry checkout on disk holds is copied into the home: agent
// types only where the home has none yet (the legacy folder name still
// serves), templates every time, aliases only when missing. auto_sync off
// leaves the home as it is.
TEST(RegistrySyncBoot, TheCheckoutOnDiskIsFannedOutUnlessAutoSyncIsOff) {
  struct Case {
    std::string_view name;
    std::string_view types_dir;
    std::string_view config_toml;
    bool copied;
  };
  const Case cases[] = {
      {"canonical folder", "radur-types", "", true},
      {"legacy folder", "agents", "", true},
      {"auto_sync off", "radur-types", "[registry]\nauto_sync = false\n", false},
  };
  for (const auto& c : cases) {
    testing::TempDir home;
    testing::ScopedEnv env{{"CORVEXA_CONFIG_PATH", std::nullopt}, {"CORVEXA_REGISTRY_OFFLINE", std::nullopt}};
    const fs::path registry = home / "registry";
    testing::write_file(registry / c.types_dir / "coder" / "radur.toml", "name = \"coder\"\n");
    testing::write_file(registry / c.types_dir / "writer" / "radur.toml", "name = \"writer\"\n");
    testing::write_file(home / "radur-types" / "writer.toml", "name = \"mine\"\n");
    testing::write_file(registry / "workflows" / "review.toml", "new");
    testing::write_file(registry / "workflows" / "notes.md", "x");
    testing::write_file(home / "workflows" / "templates" / "review.toml", "old");
    testing::write_file(registry / "aliases.toml", "[aliases]\n");
    if (!c.config_toml.empty()) testing::write_file(home / "config.toml", std::string(c.config_toml));
    testing::LogCapture log;
    auto kernel = boot(home.path());
    ASSERT_TRUE(kernel) << c.name << ": " << kernel.error().display();
    (*kernel)->shutdown();
    EXPECT_EQ(fs::exists(home / "radur-types" / "coder.toml"), c.copied) << c.name;
    EXPECT_EQ(core::read_file(home / "radur-types" / "writer.toml").value_or(""), "name = \"mine\"\n") << c.name;
    EXPECT_EQ(core::read_file(home / "workflows" / "templates" / "review.toml").value_or(""), c.copied ? "new" : "old")
        << c.name;
    EXPECT_FALSE(fs::exists(home / "workflows" / "templates" / "notes.md")) << c.name;
    EXPECT_EQ(fs::exists(home / "aliases.toml"), c.copied) << c.name;
    const std::string logged = log.text();
    EXPECT_EQ(logged.find("[registry] auto_sync = false — skipping the boot registry sync") != std::string::npos,
              !c.copied)
        << c.name;
    EXPECT_EQ(logged.find("still serves the legacy 'agents/' directory name") != std::string::npos,
              c.types_dir == "agents")
        << c.name;
  }
}

TEST(RegistrySync, OfflineSwitchReadsLikeAFlag) {
  for (const auto* online : {"", "  ", "0", "false", "FALSE", " False "}) {
    EXPECT_FALSE(registry_offline(std::string(online))) << '"' << online << '"';
  }
  for (const auto* offline : {"1", "true", "yes", "no", "off"}) EXPECT_TRUE(registry_offline(std::string(offline))) << offline;
  EXPECT_FALSE(registry_offline(std::nullopt));
}

// Offline with no checkout: the warning, and nothing is created.
TEST(RegistrySync, OfflineWithoutACheckoutWarnsAndCopiesNothing) {
  testing::TempDir home;
  testing::ScopedEnv env{{"CORVEXA_REGISTRY_OFFLINE", "1"}};
  testing::LogCapture log(core::log::Level::Warn);
  sync_registry(home.path());
  EXPECT_EQ(log.count("CORVEXA_REGISTRY_OFFLINE set and no registry cache exists — registry content unavailable"), 1u);
  EXPECT_FALSE(fs::exists(home / "radur-types"));
}

// Rules are kept as written; only event types the kernel never raises are
// reported, one line each, with the rule's place and pattern.
TEST_F(KernelTest, NotificationRulesWithUnknownEventTypesAreReportedAtBoot) {
  testing::LogCapture log(core::log::Level::Warn);
  boot_kernel(
      "[[notification.radur_rules]]\nradur_pattern = \"*\"\nevents = [\"task_completed\", \"TaskFailed\"]\n"
      "channels = []\n");
  const std::string logged = log.text();
  EXPECT_EQ(log.count("Notification radur_rule references unknown event type"), 1u) << logged;
  EXPECT_NE(logged.find("rule_index=0 radur_pattern=* event=TaskFailed"), std::string::npos) << logged;
  EXPECT_NE(logged.find("approval_requested, task_completed, task_failed, content_filtered, tool_failure, "
                        "health_check_failed, model_migrated, max_iterations"),
            std::string::npos)
      << logged;
  ASSERT_EQ(kernel_->config_snapshot()->notification.radur_rules.size(), 1u);
  EXPECT_EQ(kernel_->config_snapshot()->notification.radur_rules[0].events.back(), "TaskFailed");
}

// A pool whose key variables are all unset is reported key by key, then as
// a whole, and the provider gets no pool; the later of two entries for one
// provider is the one kept.
TEST_F(KernelTest, CredentialPoolsAreBuiltAtBootFromTheKeysThatAreSet) {
  testing::ScopedEnv env{{"BOOT_POOL_A", std::nullopt}, {"BOOT_POOL_B", std::nullopt}, {"BOOT_POOL_C", std::nullopt},
                         {"BOOT_POOL_D", "sk-first-1111"}, {"BOOT_POOL_E", "sk-second-2222"}};
  testing::LogCapture log;
  boot_kernel(
      "[[credential_pools]]\nprovider = \"groq\"\nkeys = [{api_key_env = \"BOOT_POOL_A\", label = \"a\"}, "
      "{api_key_env = \"BOOT_POOL_B\", label = \"b\"}, {api_key_env = \"BOOT_POOL_C\", label = \"c\"}]\n"
      "[[credential_pools]]\nprovider = \"openai\"\nkeys = [{api_key_env = \"BOOT_POOL_D\", label = \"first\"}]\n"
      "[[credential_pools]]\nprovider = \"openai\"\nkeys = [{api_key_env = \"BOOT_POOL_E\", label = \"second\"}]\n");
  const std::string logged = log.text();
  EXPECT_EQ(log.count("Credential pool key env var not set — skipping"), 3u) << logged;
  EXPECT_NE(logged.find("Credential pool has no resolvable keys — skipping provider=groq"), std::string::npos) << logged;
  EXPECT_EQ(log.count("Initialized credential pool provider=openai"), 2u) << logged;
  const auto pools = kernel_->credential_pool_summaries();
  EXPECT_FALSE(pools.contains("groq"));
  ASSERT_TRUE(pools.contains("openai"));
  ASSERT_EQ(pools.at("openai").credentials.size(), 1u);
  EXPECT_EQ(pools.at("openai").credentials[0].label, "second");
}

// The relay's entry as boot places it: explicit from the configuration's
// URL or key (the configured URL trimmed of its slashes, the key's state
// from the environment), nothing at all when the operator suppressed it,
// whatever configures it.
TEST(RelayEntryBoot, ConfigurationMakesTheEntryExplicitUnlessSuppressed) {
  struct Case {
    std::string_view name;
    std::string_view config_toml;
    std::optional<std::string> key;
    bool suppressed;
    std::optional<std::string> base_url;  // none: no entry
    types::AuthStatus status = types::AuthStatus::Missing;
  };
  const Case cases[] = {
      {"configured url", "[provider_urls]\ntovrinet = \" https://relay.example/v1// \"\n", std::nullopt, false,
       "https://relay.example/v1", types::AuthStatus::Missing},
      {"key in the environment", "", "sk-relay-1", false, std::string(kRelayDefaultBaseUrl),
       types::AuthStatus::Configured},
      {"suppressed", "[provider_urls]\ntovrinet = \"https://relay.example/v1\"\n", "sk-relay-1", true, std::nullopt},
  };
  for (const auto& c : cases) {
    testing::TempDir home;
    testing::ScopedEnv env{{"CORVEXA_CONFIG_PATH", std::nullopt}, {"TOVRINET_API_KEY", c.key}};
    testing::write_file(home / "config.toml",
                        "[default_model]\nprovider = \"none\"\nmodel = \"none\"\n" + std::string(c.config_toml));
    if (c.suppressed) testing::write_file(home / "data" / "suppressed_providers.json", R"(["tovrinet"])");
    auto kernel = boot(home.path());
    ASSERT_TRUE(kernel) << c.name << ": " << kernel.error().display();
    const auto catalog = (*kernel)->model_catalog();
    const auto* relay = catalog->get_provider("tovrinet");
    if (!c.base_url) {
      EXPECT_EQ(relay, nullptr) << c.name;
    } else {
      ASSERT_NE(relay, nullptr) << c.name;
      EXPECT_EQ(relay->base_url, *c.base_url) << c.name;
      EXPECT_EQ(relay->api_key_env, "TOVRINET_API_KEY") << c.name;
      EXPECT_EQ(relay->auth_status, c.status) << c.name;
      EXPECT_TRUE(relay->is_custom) << c.name;
      EXPECT_FALSE(relay->managed) << c.name;
    }
    (*kernel)->shutdown();
  }
}

// Nothing configured and a command-line login at hand: the managed entry at
// the login's URL, announced once. A provider file's own entry keeps its URL
// and key variable when the file alone makes the relay explicit.
TEST(RelayEntryBoot, ALoginGivesTheManagedEntryAndAProviderFileKeepsItsOwn) {
  testing::ScopedEnv env{{"TOVRINET_API_KEY", std::nullopt}};
  types::KernelConfig config;
  {
    runtime::catalog::ModelCatalog catalog;
    testing::LogCapture log;
    place_relay_entry(catalog, config, false, tovrinet::TovrinetCredential{"https://gw.example/v1/", "sk", {}}, false);
    const auto* relay = catalog.get_provider("tovrinet");
    ASSERT_NE(relay, nullptr);
    EXPECT_TRUE(relay->managed);
    EXPECT_EQ(relay->base_url, "https://gw.example/v1");
    EXPECT_EQ(log.count("Auto-detected Tovrinet managed provider"), 1u);
  }
  {
    runtime::catalog::ModelCatalog catalog;
    types::ProviderInfo from_file;
    from_file.id = "tovrinet";
    from_file.base_url = "https://mirror.example/v1";
    from_file.api_key_env = "MY_RELAY_KEY";
    catalog.add_provider(from_file);
    place_relay_entry(catalog, config, true, std::nullopt, false);
    const auto* relay = catalog.get_provider("tovrinet");
    ASSERT_NE(relay, nullptr);
    EXPECT_EQ(relay->base_url, "https://mirror.example/v1");
    EXPECT_EQ(relay->api_key_env, "MY_RELAY_KEY");
    EXPECT_TRUE(relay->is_custom);
  }
}

// Boot drops the caches of older catalogue layouts and keeps the sync
// marker; a provider file that turns discovery on with no stored preference
// becomes one, written to the preference file and announced.
TEST(CatalogBoot, LegacyCachesGoAndFileDiscoveryFlagsBecomePreferences) {
  testing::TempDir home;
  testing::ScopedEnv env{{"CORVEXA_CONFIG_PATH", std::nullopt}};
  testing::write_file(home / "config.toml", "[default_model]\nprovider = \"none\"\nmodel = \"none\"\n");
  testing::write_file(home / "cache" / "registry" / "providers" / "x.toml", "x");
  testing::write_file(home / "cache" / "catalog" / "providers" / "y.toml", "y");
  testing::write_file(home / "cache" / "catalog" / "aliases.toml", "[aliases]\n");
  testing::write_file(home / "cache" / "catalog" / ".last_sync", "2026-01-01T00:00:00Z");
  testing::write_file(home / "providers" / "localai.toml",
                      "[provider]\nid = \"localai\"\ndisplay_name = \"LocalAI\"\napi_key_env = \"\"\n"
                      "base_url = \"http://127.0.0.1:8080/v1\"\nkey_required = false\ndiscover_models = true\n");
  testing::LogCapture log;
  auto kernel = boot(home.path());
  ASSERT_TRUE(kernel) << kernel.error().display();
  EXPECT_FALSE(fs::exists(home / "cache" / "registry"));
  EXPECT_FALSE(fs::exists(home / "cache" / "catalog" / "providers"));
  EXPECT_FALSE(fs::exists(home / "cache" / "catalog" / "aliases.toml"));
  EXPECT_TRUE(fs::exists(home / "cache" / "catalog" / ".last_sync"));
  EXPECT_EQ(log.count("Removed legacy duplicate registry checkout"), 1u);
  const auto prefs = home / "data" / "provider_discovery.json";
  EXPECT_NE(core::read_file(prefs).value_or("").find("\"localai\": true"), std::string::npos);
  // The seeded gateway file turns its discovery on as well.
  EXPECT_EQ(log.count("provider localai: adopting the legacy discover_models = true from its provider file into " +
                      prefs.string()),
            1u)
      << log.text();
  EXPECT_EQ(log.count("provider discovery preference(s) out of providers/*.toml into " + prefs.string()), 1u);
  EXPECT_EQ((*kernel)->model_catalog()->provider_discover_preference("localai"), std::optional<bool>(true));
  (*kernel)->shutdown();

  // The next boot finds the preference stored and adopts nothing.
  testing::LogCapture again;
  auto second = boot(home.path());
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(again.count("provider discovery preference(s) out of providers/*.toml"), 0u);
  (*second)->shutdown();
}

}  // namespace
}  // namespace corvexa::kernel
