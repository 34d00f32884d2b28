/*
 * Runs the updater against a loopback release feed, from the question whether a newer version
 * exists to the installed package. The fixture signs packages with its own key, publishes them on
 * a fake server and hands the commands an installer that only records what it was given. The tests
 * drive three ways in: the commands, the tray flow that reports by notifications, and the startup
 * check that waits first and can be stopped. A test calls offer() before the step that should find
 * a release.
 */
#include "desktop/updater.h"

#include <sys/utsname.h>

#include <gtest/gtest.h>

#include "core/base64.h"
#include "desktop/commands.h"
#include "desktop/shell_context.h"
#include "desktop_fakes.h"
#include "support/fake_file_server.h"
#include "support/minisign_signer.h"
#include "support/temp_dir.h"

namespace corvexa::desktop {
namespace {

using testing::FakeFileServer;

// The feed lists packages by platform, so the key has to come from the machine the test runs on,
// for example linux-x86_64.
std::string this_platform() {
  utsname name{};
  ::uname(&name);
  return std::string("linux-") + name.machine;
}

// A release feed on a loopback server, signed with a key of the test's own,
// and the commands of a program whose updater trusts that key. Installs are
// recorded instead of replacing anything.
class UpdaterTest : public ::testing::Test {
 protected:
  UpdaterTest() : commands_(state_, window_, {home_.path(), "127.0.0.1:0", "http://127.0.0.1:1"}, setup()) {}

  UpdateSetup setup() {
    UpdateSetup updates;
    updates.settings = settings_for(server_.base_url() + "/feed.json");
    updates.installer.install = [this](const std::string& package) -> std::expected<void, std::string> {
      // Returning success lets the caller go on to the restart, which is counted below.
      installed_.push_back(package);
      return {};
    };
    updates.installer.restart = [this] { ++restarts_; };
    return updates;
  }
  Json settings_for(const std::string& endpoint) const {
    // The key file is base64 encoded as a whole, the form in which the updater settings hold it.
    return Json{{"endpoints", Json::array({endpoint})},
                {"pubkey", core::base64_encode(signer_.public_key_file())},
                {"windows", {{"installMode", "passive"}}}};
  }

  // Offers `version` with `package`, signed with `signature` (the package's
  // own signature when empty).
  void offer(const std::string& version, const std::string& package, std::string signature = "") {
    if (signature.empty()) signature = signer_.sign(package);
    Json feed = {{"version", version},
                 {"notes", "Fixes"},
                 {"platforms",
                  {{this_platform(),
                    {{"url", server_.base_url() + "/package"}, {"signature", core::base64_encode(signature)}}}}}};
    // Serving the same paths again replaces the earlier answers, so one test can make several
    // offers in turn.
    server_.serve("/feed.json", {200, dump_json(feed)});
    server_.serve("/package", {200, package});
  }

  std::expected<Json, std::string> call(std::string_view name) { return commands_.invoke(name, Json::object()); }

  testing::MinisignSigner signer_;
  FakeFileServer server_;
  testing::TempDir home_;
  DesktopState state_;
  FakeWindow window_;
  std::vector<std::string> installed_;
  int restarts_ = 0;
  // Declared last because members are built in this order: setup() reads the server's address and
  // the signer's public key, and the constructor takes the home, state and window. It is also
  // destroyed first, while those still exist.
  DesktopCommands commands_;
};

TEST_F(UpdaterTest, TheShippedSettingsAreNotConfiguredAndAskNothing) {
  const Json& shipped = updater_settings(shell_context());
  EXPECT_TRUE(endpoints_from_updater_plugin(shipped).empty());
  EXPECT_EQ(check_for_update(shipped).error(), kUpdatesNotConfigured);
  // A default installer will do, since the call ends before it has a package to install.
  EXPECT_EQ(download_and_install_update(shipped, UpdateInstaller{}).error(), kUpdatesNotConfigured);
  FakeNotifier notifier;
  check_updates(shipped, notifier, UpdateInstaller{});
  EXPECT_EQ(notifier.shown(), (std::vector<std::pair<std::string, std::string>>{
                                  {"Updates not configured", std::string(kUpdatesNotConfigured)}}));
}

TEST(UpdaterEndpoints, OnlyNonEmptyTextsCount) {
  EXPECT_EQ(endpoints_from_updater_plugin(Json{{"endpoints", Json::array({"", 3, "https://a/feed"})}}),
            std::vector<std::string>{"https://a/feed"});
  // None of these shapes holds a list under endpoints, so each must give an empty result and no
  // exception: null, a list, an empty object, and a plain text where the list belongs.
  for (const Json& none : {Json(nullptr), Json::array(), Json::object(), Json{{"endpoints", "https://a"}}}) {
    EXPECT_TRUE(endpoints_from_updater_plugin(none).empty()) << none.dump();
  }
}

TEST_F(UpdaterTest, CheckForUpdatesAnswersTheFeedsOffer) {
  // Nothing newer than the running version is no update.
  offer(std::string(kDesktopVersion), "pkg");
  auto checked = call("check_for_updates");
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ(dump_json(*checked), R"({"available":false,"version":null,"body":null})");
  EXPECT_EQ(call("install_update").error(), kNoUpdateAvailable);

  offer("27.1.0", "pkg");
  checked = call("check_for_updates");
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ(dump_json(*checked), R"({"available":true,"version":"27.1.0","body":"Fixes"})");

  server_.serve("/feed.json", {500, "down"});
  EXPECT_EQ(call("check_for_updates").error(), "the release feed answered HTTP 500");
  // A version that is a number is valid JSON but no valid feed, so this answer passes the HTTP
  // status check and fails in the reading.
  server_.serve("/feed.json", {200, "{\"version\": 1}"});
  EXPECT_TRUE(call("check_for_updates").error().starts_with("the release feed answered badly: ")) << call("check_for_updates").error();
}

TEST_F(UpdaterTest, OnlyAVerifiedPackageIsInstalled) {
  // A second signer has a key the settings do not hold, which gives the first refusal; the next
  // row uses the right key over other bytes.
  testing::MinisignSigner stranger;
  const struct {
    std::string signature;
    std::string error;
  } refused[] = {
      {stranger.sign("the package"), "the update package failed verification: signature was made with another key"},
      {signer_.sign("another package"), "the update package failed verification: signature verification failed"},
      {"not a signature", "the update package failed verification: malformed signature file"},
  };
  for (const auto& c : refused) {
    offer("27.1.0", "the package", c.signature);
    EXPECT_EQ(call("install_update").error(), c.error);
  }
  // Looked at after all three refusals: a rejected package must reach neither the installer nor
  // the restart.
  EXPECT_TRUE(installed_.empty());
  EXPECT_EQ(restarts_, 0);

  offer("27.1.0", "the package");
  ASSERT_TRUE(call("install_update"));
  EXPECT_EQ(installed_, std::vector<std::string>{"the package"});
  EXPECT_EQ(restarts_, 1);
}

TEST_F(UpdaterTest, TheTrayFlowReportsByNotifications) {
  FakeNotifier notifier;
  const auto& updates = commands_.updates();
  offer("1.0.0", "pkg");
  check_updates(updates.settings, notifier, updates.installer);
  offer("27.1.0", "pkg", signer_.sign("other"));
  check_updates(updates.settings, notifier, updates.installer);
  check_updates(settings_for("http://127.0.0.1:1/feed.json"), notifier, updates.installer);
  const auto shown = notifier.shown();
  // Three checks give four notices: one for the old version, two for the refused package, as the
  // download is announced before its signature is found wrong, and one for the feed that can't be
  // reached.
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0], (std::pair<std::string, std::string>{"Up to Date",
                                                           "You're running the latest version of Radur Ostrel."}));
  EXPECT_EQ(shown[1], (std::pair<std::string, std::string>{
                          "Installing Update...", "Downloading Radur Ostrel v27.1.0. App will restart shortly."}));
  EXPECT_EQ(shown[2].first, "Update Failed");
  EXPECT_EQ(shown[2].second,
            "Could not install update: the update package failed verification: signature verification failed");
  EXPECT_EQ(shown[3].first, "Update Check Failed");
  EXPECT_TRUE(installed_.empty());
}

TEST_F(UpdaterTest, TheStartupCheckInstallsSilentlyOnlyWhenTheFeedAnswers) {
  FakeNotifier notifier;
  const auto& updates = commands_.updates();
  // No endpoint, or one that does not answer: nothing is asked for.
  run_startup_update_check(updater_settings(shell_context()), notifier, updates.installer,
                           std::chrono::milliseconds(0), {});
  run_startup_update_check(settings_for(server_.base_url() + "/missing.json"), notifier, updates.installer,
                           std::chrono::milliseconds(0), {});
  EXPECT_TRUE(notifier.shown().empty());
  // The whole list is compared: the run without endpoints sent nothing, and the HEAD for the
  // missing feed was not followed by a GET.
  EXPECT_EQ(server_.requests(), std::vector<std::string>{"HEAD /missing.json"});

  offer("27.1.0", "pkg");
  std::stop_source stop;
  run_startup_update_check(updates.settings, notifier, updates.installer, std::chrono::milliseconds(0), stop.get_token());
  EXPECT_EQ(notifier.shown(), (std::vector<std::pair<std::string, std::string>>{
                                  {"Radur Ostrel Updating...", "Installing v27.1.0. App will restart shortly."}}));
  EXPECT_EQ(installed_, std::vector<std::string>{"pkg"});

  // A stop during the wait ends the check before anything is asked.
  const auto asked = server_.requests().size();
  stop.request_stop();
  // The stop was requested beforehand, so the hour's wait must end at once; a wait that ignored
  // the token would hang the test.
  run_startup_update_check(updates.settings, notifier, updates.installer, std::chrono::hours(1), stop.get_token());
  EXPECT_EQ(server_.requests().size(), asked);
}

}  // namespace
}  // namespace corvexa::desktop
