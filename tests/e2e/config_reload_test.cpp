// The built daemon takes a changed config.toml without a restart: POST
// /config/reload and the file watcher apply what can change live (the
// provider key variable, the log level, the budget caps), report what needs
// a restart, and keep the running configuration when the file is broken.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "core/fs.h"
#include "core/json.h"
#include "e2e/agent_daemon.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kFirstKey = "E2E_RELOAD_KEY_ONE";
constexpr std::string_view kSecondKey = "E2E_RELOAD_KEY_TWO";

class ConfigReloadDaemon : public AgentDaemonTest {
 protected:
  void SetUp() override {
    write_config(config_with("E2E_RELOAD_KEY_ONE", 5.0, "info"));
    // The agent names no key variable: the configuration's map decides.
    start_with(agent_manifest("keeper"), {{std::string(kFirstKey), "sk-first"}, {std::string(kSecondKey), "sk-second"}});
  }

  // The fake server's address is a configured endpoint: a key is sent only
  // to endpoints the configuration names.
  std::string config_with(std::string_view key_var, double daily, std::string_view level) const {
    return "log_level = \"" + std::string(level) + "\"\n[provider_urls]\nfake-local = \"" + provider_.base_url() +
           "\"\n[provider_api_keys]\nfake-local = \"" + std::string(key_var) + "\"\n[budget]\nmax_daily_usd = " +
           std::to_string(daily) + "\n";
  }
  void write_config(const std::string& text) { write_file(home_.path() / "config.toml", text); }

  std::pair<unsigned, Json> reload() {
    const auto answers = http_exchange(port_, post_request("/api/config/reload", "application/json", "{}"));
    if (answers.empty()) return {0, Json()};
    return {answers[0].status, Json::parse(answers[0].body)};
  }

  // The key the provider saw on the next turn.
  std::string key_of_next_turn() {
    provider_.enqueue_chat("Noted.");
    const auto answers = http_exchange(
        port_, post_request("/api/agents/" + radur_ + "/message", "application/json", R"({"message":"Ping"})"));
    EXPECT_FALSE(answers.empty());
    const auto turns = provider_.turn_requests();
    return turns.empty() ? "" : turns.back().header("authorization").value_or("");
  }

  double daily_limit() { return Json::parse(http_get(port_, "/api/budget").body).value("daily_limit", -1.0); }

  std::string log_text() {
    return core::read_file(home_.path() / "logs" / "radur-ostrel.log").value_or("");
  }

  // Waits (bounded) until `done` holds; whether it did.
  template <class Done>
  bool eventually(Done done) {
    for (int i = 0; i < 200; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return done();
  }
};

TEST_F(ConfigReloadDaemon, HotKeysChangeBehaviourWithoutARestart) {
  EXPECT_EQ(key_of_next_turn(), "Bearer sk-first");
  EXPECT_EQ(daily_limit(), 5.0);

  write_config(config_with("E2E_RELOAD_KEY_TWO", 8.0, "info"));
  const auto [status, summary] = reload();
  ASSERT_EQ(status, 200u) << summary.dump();
  EXPECT_EQ(summary["status"], "applied");
  EXPECT_EQ(summary["config_applied"], true);
  EXPECT_EQ(summary["hot_actions_applied"], (Json{"UpdateBudget", "ReloadProviderApiKeys"}));
  EXPECT_FALSE(summary.contains("warnings"));
  EXPECT_EQ(key_of_next_turn(), "Bearer sk-second");
  EXPECT_EQ(daily_limit(), 8.0);

  // An unchanged file changes nothing.
  const auto [same_status, same] = reload();
  EXPECT_EQ(same_status, 200u);
  EXPECT_EQ(same["status"], "no_changes");
  EXPECT_EQ(same["hot_actions_applied"], Json::array());
}

TEST_F(ConfigReloadDaemon, TheLogLevelChangesLive) {
  write_config(config_with("E2E_RELOAD_KEY_ONE", 5.0, "error"));
  const auto [status, summary] = reload();
  ASSERT_EQ(status, 200u) << summary.dump();
  EXPECT_EQ(summary["hot_actions_applied"], (Json{"ReloadLogLevel(\"error\")"}));
  // An information event (a reload that finds nothing) is no longer written.
  const std::size_t before = log_text().size();
  ASSERT_EQ(reload().first, 200u);
  EXPECT_EQ(log_text().substr(before).find("no changes detected"), std::string::npos);

  write_config(config_with("E2E_RELOAD_KEY_ONE", 5.0, "info"));
  ASSERT_EQ(reload().first, 200u);
  ASSERT_EQ(reload().first, 200u);
  EXPECT_NE(log_text().find("config reload: no changes detected"), std::string::npos);
}

TEST_F(ConfigReloadDaemon, ABrokenFileOrARestartOnlyChangeKeepsTheRunningConfiguration) {
  const struct {
    std::string text;
    std::string_view error_start;
  } broken[] = {
      {"[budget\nmax_daily_usd = 1.0\n", "Config reload failed; live config unchanged: Config file has invalid TOML: "},
      {"network_enabled = true\n" + config_with("E2E_RELOAD_KEY_TWO", 1.0, "info"),
       "Config reload failed; live config unchanged: validation: network_enabled is true but network.shared_secret "
       "is empty"},
      {"[rate_limit]\napi_requests_per_minute = -1\n", "Config reload failed; live config unchanged: Failed to deserialize config: "},
  };
  for (const auto& c : broken) {
    SCOPED_TRACE(c.text);
    write_config(c.text);
    const auto [status, body] = reload();
    EXPECT_EQ(status, 400u);
    EXPECT_EQ(body["status"], "error");
    EXPECT_EQ(body["error"].get<std::string>().rfind(std::string(c.error_start), 0), 0u) << body.dump();
    EXPECT_EQ(daily_limit(), 5.0);
  }
  EXPECT_EQ(key_of_next_turn(), "Bearer sk-first");

  write_config(config_with("E2E_RELOAD_KEY_ONE", 5.0, "info") + "[rate_limit]\napi_requests_per_minute = 7\n");
  const auto [status, summary] = reload();
  ASSERT_EQ(status, 200u);
  EXPECT_EQ(summary["status"], "partial");
  EXPECT_EQ(summary["config_applied"], false);
  EXPECT_EQ(summary["restart_reasons"], (Json{"rate_limit changed (restart required)"}));
  ASSERT_TRUE(summary.contains("warnings"));
  EXPECT_NE(summary["warnings"][0].get<std::string>().find("the only change needs a restart"), std::string::npos);
}

TEST_F(ConfigReloadDaemon, TheWatcherReloadsOnceForARenameAndForADirectWrite) {
  const auto watcher_reloads = [this] {
    const std::string text = log_text();
    std::size_t n = 0;
    for (auto at = text.find("config.toml changed on disk"); at != std::string::npos;
         at = text.find("config.toml changed on disk", at + 1)) {
      ++n;
    }
    return n;
  };
  // An editor's save: a sibling written, then renamed into place.
  const std::filesystem::path config = home_.path() / "config.toml";
  write_file(home_.path() / "config.toml.swp", config_with("E2E_RELOAD_KEY_ONE", 6.0, "info"));
  std::filesystem::rename(home_.path() / "config.toml.swp", config);
  EXPECT_TRUE(eventually([&] { return daily_limit() == 6.0; }));
  EXPECT_TRUE(eventually([&] { return watcher_reloads() == 1; }));

  // A write in place, in two pieces.
  {
    std::FILE* file = std::fopen(config.c_str(), "w");
    ASSERT_NE(file, nullptr);
    const std::string text = config_with("E2E_RELOAD_KEY_ONE", 7.0, "info");
    std::fputs(text.substr(0, 10).c_str(), file);
    std::fflush(file);
    std::fputs(text.substr(10).c_str(), file);
    std::fclose(file);
  }
  EXPECT_TRUE(eventually([&] { return daily_limit() == 7.0; }));
  std::this_thread::sleep_for(1s);  // past the debounce window: no second reload follows
  EXPECT_EQ(watcher_reloads(), 2u);
}

}  // namespace
}  // namespace corvexa::testing
