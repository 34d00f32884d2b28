#include "desktop/home_contract.h"

#include <gtest/gtest.h>

#include "api/server/daemon_files.h"
#include "api/server/embedded_server.h"
#include "support/temp_dir.h"

namespace corvexa::desktop {
namespace {

// A default URL on which nothing listens (port 1 is never ours).
constexpr std::string_view kNobody = "http://127.0.0.1:1";

TEST(HomeProbe, AMissingHomeHasNoOwnerAndGetsNoLockFile) {
  testing::TempDir dir;
  EXPECT_EQ(running_daemon_url(dir / "absent", kNobody), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
}

TEST(HomeProbe, AHeldLockNamesTheDaemonWithoutAskingIt) {
  testing::TempDir home;
  auto lock = api::acquire_daemon_lock(home / "daemon.lock");
  ASSERT_TRUE(lock);
  EXPECT_EQ(running_daemon_url(home.path(), kNobody), std::string(kNobody));
  ASSERT_TRUE(api::write_daemon_info(home / "daemon.json", "127.0.0.1:7"));
  EXPECT_EQ(running_daemon_url(home.path(), kNobody), "http://127.0.0.1:7");
}

TEST(HomeProbe, AFreeLockNeedsAHealthyDaemon) {
  testing::TempDir home;
  // A stale daemon.json whose port answers nothing.
  ASSERT_TRUE(api::write_daemon_info(home / "daemon.json", "127.0.0.1:1"));
  EXPECT_EQ(running_daemon_url(home.path(), kNobody), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(home / "daemon.lock"));  // the probe leaves it behind

  // A daemon of another home answering at the default URL owns this one too.
  testing::TempDir other;
  auto server = api::start_server(other.path(), "127.0.0.1:0");
  ASSERT_TRUE(server) << server.error();
  const std::string url = "http://127.0.0.1:" + std::to_string((*server)->port());
  EXPECT_EQ(running_daemon_url(home.path(), url), url);
  (*server)->shutdown();
}

}  // namespace
}  // namespace corvexa::desktop
