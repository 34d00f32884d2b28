#include "desktop/commands.h"

#include <gtest/gtest.h>

#include "api/server/daemon_files.h"
#include "desktop/connection_preference.h"
#include "support/temp_dir.h"

namespace corvexa::desktop {
namespace {

class FakeWindow final : public WindowControl {
 public:
  void show_dashboard(const std::string& url) override { shown.push_back(url); }
  std::expected<void, std::string> open_externally(const std::string& target) override {
    opened.push_back(target);
    return {};
  }
  void request_exit() override { ++exits; }

  std::vector<std::string> shown;
  std::vector<std::string> opened;
  int exits = 0;
};

class DesktopCommandsTest : public ::testing::Test {
 protected:
  DesktopCommandsTest() : commands_(state_, window_, {home_.path(), "127.0.0.1:0", "http://127.0.0.1:1"}) {}
  ~DesktopCommandsTest() override { stop_embedded_servers(state_, std::chrono::seconds(60)); }

  std::expected<Json, std::string> call(std::string_view name, Json args = Json::object()) {
    return commands_.invoke(name, args);
  }

  testing::TempDir home_;
  DesktopState state_;
  FakeWindow window_;
  DesktopCommands commands_;
};

TEST_F(DesktopCommandsTest, BridgeRefusesUnknownNamesAndBadArguments) {
  EXPECT_EQ(call("Get_Port").error(), "command Get_Port not found");
  EXPECT_TRUE(call("start_local", Json::object()).error().starts_with("invalid args `remember` for command `start_local`"));
  EXPECT_TRUE(call("connect_remote", Json{{"url", 1}, {"remember", true}}).error().starts_with("invalid args `url`"));
  EXPECT_FALSE(DesktopCommands::is_command("plugin:shell|execute"));
  EXPECT_TRUE(DesktopCommands::runs_as_task("start_local"));
  EXPECT_FALSE(DesktopCommands::runs_as_task("get_port"));
}

TEST_F(DesktopCommandsTest, LocalCommandsNeedALocalServer) {
  for (const char* name : {"get_port", "get_status", "get_radur_count"}) {
    EXPECT_EQ(call(name).error(), "No local server running") << name;
  }
}

TEST_F(DesktopCommandsTest, RemoteUrlsAreCheckedBeforeAnythingChanges) {
  EXPECT_TRUE(call("connect_remote", Json{{"url", "http://10.0.0.2:4545"}, {"remember", true}})
                  .error()
                  .starts_with("Refusing to load plaintext http:// from non-loopback host 10.0.0.2"));
  EXPECT_TRUE(call("connect_remote", Json{{"url", "http://127.0.0.1:1///"}, {"remember", true}})
                  .error()
                  .starts_with("Cannot reach server: "));
  EXPECT_TRUE(call("test_connection", Json{{"url", "http://127.0.0.1:1"}}).error().starts_with("Connection failed: "));
  EXPECT_FALSE(read_preference(home_.path()));
  EXPECT_TRUE(window_.shown.empty());
  EXPECT_FALSE(state_.remote.get());
}

TEST_F(DesktopCommandsTest, StartLocalRefusesAnOwnedHome) {
  auto lock = api::acquire_daemon_lock(home_ / "daemon.lock");
  ASSERT_TRUE(lock);
  // The owner names no address that answers, so none is offered (the usual
  // port may well be another home's daemon): the lock's own refusal.
  const auto refused = call("start_local", Json{{"remember", true}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Failed to start server: Another Radur Ostrel daemon is already running"))
      << refused.error();
  EXPECT_FALSE(read_preference(home_.path()));
  EXPECT_TRUE(window_.shown.empty());
}

TEST_F(DesktopCommandsTest, StartLocalThenConnectRemoteSwitchTheState) {
  ASSERT_TRUE(call("start_local", Json{{"remember", true}})) << call("get_port").error();
  const auto port = state_.port.get();
  ASSERT_TRUE(port);
  const std::string url = "http://127.0.0.1:" + std::to_string(*port);
  EXPECT_EQ(window_.shown, std::vector<std::string>{url});
  EXPECT_EQ(state_.server_url.get(), url);
  EXPECT_EQ(read_preference(home_.path()), (ConnectionPreference{"local", std::nullopt}));
  const auto status = call("get_status");
  ASSERT_TRUE(status) << status.error();
  std::vector<std::string> keys;
  for (const auto& [key, value] : status->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "port", "agents", "uptime_secs"}));
  EXPECT_EQ((*status)["status"], "running");
  EXPECT_EQ((*status)["port"], *port);
  EXPECT_EQ((*status)["agents"], 1);  // the default assistant of an empty home

  // The health answer of the running daemon, as received.
  const auto health = call("test_connection", Json{{"url", url + "/"}});
  ASSERT_TRUE(health) << health.error();
  EXPECT_EQ((*health)["status"], "ok");

  ASSERT_TRUE(call("connect_remote", Json{{"url", url + "//"}, {"remember", false}}));
  EXPECT_TRUE(state_.remote.get());
  EXPECT_EQ(state_.server_url.get(), url);
  EXPECT_EQ(call("get_port").error(), "No local server running");
  EXPECT_EQ(read_preference(home_.path()), (ConnectionPreference{"local", std::nullopt}));  // not remembered
}

TEST_F(DesktopCommandsTest, FoldersAreCreatedAndHandedToTheSystem) {
  ASSERT_TRUE(call("open_logs_dir"));
  EXPECT_TRUE(std::filesystem::is_directory(home_ / "logs"));
  EXPECT_EQ(window_.opened, std::vector<std::string>{(home_ / "logs").string()});
}

}  // namespace
}  // namespace corvexa::desktop
