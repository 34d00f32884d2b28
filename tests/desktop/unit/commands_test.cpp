#include "desktop/commands.h"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "api/server/daemon_files.h"
#include "core/fs.h"
#include "desktop/connection_preference.h"
#include "kernel/events/event_bus.h"
#include "desktop_fakes.h"
#include "support/temp_dir.h"

namespace corvexa::desktop {
namespace {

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
  // The start seeded the fresh home for the brand set-up before the boot.
  const std::string config = core::read_file(home_ / "config.toml").value_or("");
  EXPECT_NE(config.find("client_id = \"radur-ostrel\""), std::string::npos) << config.substr(0, 300);
  EXPECT_NE(core::read_file(home_ / "secrets.env").value_or("").find("CORVEXA_STATE_SECRET="), std::string::npos);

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

TEST_F(DesktopCommandsTest, ImportRadurTomlChecksTheChoiceBeforeAnythingRuns) {
  EXPECT_EQ(call("import_radur_toml").error(), "No file selected");
  EXPECT_EQ(window_.dialogs, (std::vector<FakeWindow::Dialog>{{"Import Radur Manifest", "TOML files", {"toml"}}}));
  window_.chosen = "https://example.test/radur.toml";
  EXPECT_EQ(call("import_radur_toml").error(), "Invalid file path");

  const struct {
    std::string text;
    std::string error_start;
  } cases[] = {
      {"name = [", "Invalid agent manifest: TOML parse error"},
      {"name = \"\"\n", "Invalid agent manifest: name must not be empty"},
      {"name = \"bad name\"\n",
       "Invalid agent manifest: name \"bad name\" may only contain ASCII letters, digits, '-' and '_'"},
      {"name = \"a:b\"\n", "Invalid agent manifest: name \"a:b\" may only contain"},
      {"name = \"fine\"\n", "No local server running"},  // valid, but nothing runs it
  };
  for (const auto& c : cases) {
    std::ofstream(home_ / "in.toml") << c.text;
    window_.chosen = (home_ / "in.toml").string();
    const auto imported = call("import_radur_toml");
    ASSERT_FALSE(imported) << c.text;
    EXPECT_TRUE(imported.error().starts_with(c.error_start)) << imported.error();
  }
  EXPECT_FALSE(std::filesystem::exists(home_ / "workspaces" / "agents" / "fine"));
  EXPECT_EQ(call("import_skill_file").error(), "import_skill_file not available");
}

TEST_F(DesktopCommandsTest, ALocalServerImportsManifestsAndForwardsKernelEvents) {
  auto notifier = std::make_shared<FakeNotifier>();
  state_.notifier.set(notifier);
  ASSERT_TRUE(call("start_local", Json{{"remember", false}}));

  // The manifest is spawned and kept byte for byte under the home.
  const std::string text = "# mine\nname = \"helper-1\"\n";
  std::ofstream(home_ / "helper.toml") << text;
  window_.chosen = "file://" + (home_ / "helper.toml").string();
  const auto imported = call("import_radur_toml");
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(*imported, "helper-1");
  EXPECT_EQ(core::read_file(home_ / "workspaces" / "agents" / "helper-1" / "radur.toml").value_or(""), text);
  EXPECT_EQ(call("get_radur_count").value_or(Json(0)), 2);
  // A second import of the same name is the kernel's refusal.
  const auto again = call("import_radur_toml");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().starts_with("Failed to spawn agent: ")) << again.error();

  // A crash and an enforced quota reach the notification service; other
  // events do not.
  auto* bus = state_.kernel.get()->kernel->event_bus();
  ASSERT_NE(bus, nullptr);
  const auto radur = types::RadurId::random();
  types::LifecyclePayload crashed;
  crashed.kind = types::LifecyclePayload::Kind::Crashed;
  crashed.radur_id = radur;
  crashed.error = "boom";
  bus->publish_sync(types::Event::make(radur, types::EventTarget::broadcast(), crashed));
  types::SystemPayload quota;
  quota.kind = types::SystemPayload::Kind::QuotaEnforced;
  quota.radur_id = radur;
  quota.spent = 1.5;
  quota.limit = 2;
  bus->publish_sync(types::Event::make(radur, types::EventTarget::broadcast(), quota));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (notifier->shown().size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto shown = notifier->shown();
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown[0], (std::pair<std::string, std::string>{"Radur Crashed",
                                                           "Radur " + radur.to_string() + " crashed: boom"}));
  EXPECT_EQ(shown[1], (std::pair<std::string, std::string>{
                          "Quota Enforced", "Radur " + radur.to_string() + " quota hit: $1.5000 / $2.0000"}));
}

}  // namespace
}  // namespace corvexa::desktop
