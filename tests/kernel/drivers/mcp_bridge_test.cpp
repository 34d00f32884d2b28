// The bridge a Claude Code driver is given to call this daemon's own /mcp
// endpoint: the loopback address of the listen setting and the key to send,
// never handed to any other driver.

#include "kernel/drivers/mcp_bridge.h"

#include <gtest/gtest.h>

#include "kernel/drivers/driver_resolution.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace corvexa::kernel {
namespace {

using testing::LogCapture;
using testing::ScopedEnv;
using testing::TempDir;

TEST(McpBridgeTest, BaseUrlDialsTheListenAddressLocally) {
  const struct {
    std::string_view listen;
    std::string_view url;
  } cases[] = {
      {"0.0.0.0:8080", "http://127.0.0.1:8080"},
      {"[::]:9000", "http://127.0.0.1:9000"},
      {"::", "http://127.0.0.1:"},
      {"192.168.1.5:4545", "http://192.168.1.5:4545"},
      {"  127.0.0.1:5000 ", "http://127.0.0.1:5000"},
      {"", "http://127.0.0.1:4545"},
      {"   ", "http://127.0.0.1:4545"},
  };
  for (const auto& c : cases) EXPECT_EQ(bridge_base_url(c.listen), c.url) << c.listen;
}

// Both key variables are unset for each test, so a key can come only from the configuration or
// from a variable the test sets itself.
class McpBridgeKeyTest : public ::testing::Test {
 protected:
  types::KernelConfig config_with(std::string api_key, std::string hash = {}) {
    types::KernelConfig config;
    config.home_dir = home_.path();
    config.api_key = std::move(api_key);
    config.api_key_hash = std::move(hash);
    return config;
  }
  TempDir home_;
  ScopedEnv env_{{"CORVEXA_API_KEY", std::nullopt}, {"RADUR_OSTREL_API_KEY", std::nullopt}};
};

TEST_F(McpBridgeKeyTest, KeyComesFromTheVariableThenTheConfiguration) {
  // Spaces around the key are trimmed, both here and for the variable below.
  EXPECT_EQ(build_mcp_bridge_cfg(config_with(" sk-config ")).api_key, "sk-config");
  {
    // The inner block restores the variable at its end, so the blank value does not reach the last
    // check.
    ScopedEnv blank{{"CORVEXA_API_KEY", "   "}};
    EXPECT_EQ(build_mcp_bridge_cfg(config_with("sk-config")).api_key, "sk-config") << "a blank variable is passed over";
  }
  // The second variable name is accepted as well and also wins over the configured key.
  ScopedEnv set{{"RADUR_OSTREL_API_KEY", " sk-env "}};
  EXPECT_EQ(build_mcp_bridge_cfg(config_with("sk-config")).api_key, "sk-env");
}

// A key that starts with "vault:" names a vault entry, and the temporary home has none, so the
// bridge is built without a key. The reference itself must not be sent as if it were the key. A
// hash cannot be turned back into a key, so a hash alone earns a warning, while no key and no hash
// is an ordinary setup and stays quiet.
TEST_F(McpBridgeKeyTest, MissingKeysGiveABridgeWithoutOneAndSayWhy) {
  const struct {
    std::string api_key;
    std::string hash;
    std::string_view warning;  // empty: nothing is logged
  } cases[] = {
      {"vault:bridge", "", "Vault key 'bridge' not found in vault; MCP bridge will be unauthenticated"},
      {"vault:", "", "Vault key '' not found in vault; MCP bridge will be unauthenticated"},
      {"", "", ""},
      {"", "argon2-hash", "[mcp bridge] no transmittable api_key: `api_key_hash` is set but `api_key` and "
                          "$CORVEXA_API_KEY are empty."},
  };
  for (const auto& c : cases) {
    // A new capture for each case keeps one case's warning from satisfying the next.
    LogCapture log(core::log::Level::Warn);
    const auto bridge = build_mcp_bridge_cfg(config_with(c.api_key, c.hash));
    EXPECT_EQ(bridge.api_key, std::nullopt) << c.api_key;
    EXPECT_EQ(bridge.base_url, "http://127.0.0.1:4545");
    const std::string text = log.text();
    if (c.warning.empty()) {
      // Each of the expected warnings contains the word "bridge", so its absence shows that none
      // was logged.
      EXPECT_EQ(text.find("bridge"), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find(c.warning), std::string::npos) << text;
    }
  }
}

// The configuration holds a usable key throughout, so the missing bridge for the other two comes
// from the provider alone, even for codex-cli, which is a command-line agent too.
TEST_F(McpBridgeKeyTest, OnlyTheClaudeCodeDriverIsGivenTheBridge) {
  auto config = config_with("sk-config");
  const auto claude = driver_config_for(config, "claude-code", std::nullopt, std::nullopt);
  ASSERT_TRUE(claude.mcp_bridge.has_value());
  EXPECT_EQ(claude.mcp_bridge->api_key, "sk-config");
  EXPECT_EQ(driver_config_for(config, "openai", std::nullopt, std::nullopt).mcp_bridge, std::nullopt);
  EXPECT_EQ(driver_config_for(config, "codex-cli", std::nullopt, std::nullopt).mcp_bridge, std::nullopt);
}

}  // namespace
}  // namespace corvexa::kernel
