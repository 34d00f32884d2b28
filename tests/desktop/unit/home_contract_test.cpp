/*
 * Pins down when a home counts as owned by a running daemon, and what happens when the wanted port
 * is busy. Ownership takes two things together: the home's lock is held, and the address in its
 * daemon.json answers. The tests build each half alone with real servers and locks in temporary
 * homes, then both at once.
 */
#include "desktop/home_contract.h"

#include <gtest/gtest.h>

#include "api/server/daemon_files.h"
#include "api/server/embedded_server.h"
#include "support/temp_dir.h"

namespace corvexa::desktop {
namespace {

TEST(HomeProbe, AMissingHomeHasNoOwnerAndGetsNoLockFile) {
  testing::TempDir dir;
  EXPECT_EQ(running_daemon_url(dir / "absent"), std::nullopt);
  // Probing must not create the directory as a side effect.
  EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
}

TEST(HomeProbe, OnlyTheDaemonHoldingTheLockWithAHealthyApiOwnsTheHome) {
  testing::TempDir home;
  testing::TempDir other;
  auto foreign = api::start_server(other.path(), "127.0.0.1:0");
  ASSERT_TRUE(foreign) << foreign.error();
  // The address of a live server that belongs to the other home; it serves as the misleading entry
  // in this home's daemon.json.
  const std::string foreign_url = "http://127.0.0.1:" + std::to_string((*foreign)->port());
  const std::string foreign_listen = "127.0.0.1:" + std::to_string((*foreign)->port());

  // A free lock: nobody owns this home, even when a stale daemon.json names
  // an address where another home's daemon answers.
  ASSERT_TRUE(api::write_daemon_info(home / "daemon.json", foreign_listen));
  // The address does answer, so it is the free lock alone that rules out an owner.
  EXPECT_EQ(running_daemon_url(home.path()), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(home / "daemon.lock"));  // the probe leaves it behind
  {
    // A held lock whose daemon.json names nothing that answers.
    auto lock = api::acquire_daemon_lock(home / "daemon.lock");
    ASSERT_TRUE(lock);
    ASSERT_TRUE(api::write_daemon_info(home / "daemon.json", "127.0.0.1:1"));
    EXPECT_EQ(running_daemon_url(home.path()), std::nullopt);
    // With the lock still held, a missing daemon.json must also read as no owner and not as an
    // error.
    std::filesystem::remove(home / "daemon.json");
    EXPECT_EQ(running_daemon_url(home.path()), std::nullopt);
  }
  (*foreign)->shutdown();

  // This home's own daemon.
  auto own = api::start_server(home.path(), "127.0.0.1:0");
  ASSERT_TRUE(own) << own.error();
  // The server wrote its own daemon.json over the state left above, and the probe reports the port
  // it really got, not the requested 0.
  EXPECT_EQ(running_daemon_url(home.path()), "http://127.0.0.1:" + std::to_string((*own)->port()));
  (*own)->shutdown();
}

TEST(HomeProbe, TheUsualPortTakenByAnotherHomeGivesAFreeOne) {
  testing::TempDir other;
  testing::TempDir home;
  auto holder = api::start_server(other.path(), "127.0.0.1:0");
  ASSERT_TRUE(holder) << holder.error();
  const std::string taken = "127.0.0.1:" + std::to_string((*holder)->port());
  // The refused start must not keep the home's lock, since the next start uses the same home and
  // has to succeed.
  EXPECT_FALSE(api::start_server(home.path(), taken, api::TakenPort::Fail));
  auto own = api::start_server(home.path(), taken, api::TakenPort::FreePort);
  ASSERT_TRUE(own) << own.error();
  EXPECT_NE((*own)->port(), (*holder)->port());
  EXPECT_EQ(usual_port_policy(api::kEmbeddedListen), api::TakenPort::FreePort);
  EXPECT_EQ(usual_port_policy("127.0.0.1:0"), api::TakenPort::Fail);
  (*own)->shutdown();
  (*holder)->shutdown();
}

}  // namespace
}  // namespace corvexa::desktop
