/*
 * Starts the real server in this process on a temporary home and checks what it leaves behind on
 * success, on release and on a refused start. A running server shows itself through daemon.json, a
 * held daemon.lock and an answering health address. The tests look at these from outside, taking
 * the lock themselves to prove that it is free. Port 0 is used where the number does not matter,
 * so runs do not collide.
 */
#include "api/server/embedded_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/http_wire.h"
#include "support/temp_dir.h"

namespace corvexa::api {
namespace {

// True once no thread of this process is named `name` (within `timeout`).
bool wait_until_no_thread_named(std::string_view name, std::chrono::seconds timeout) {
  // The steady clock keeps the deadline unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    bool found = false;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::string comm;
      // Extraction stops at white space and Linux keeps only 15 characters of a thread name, so
      // the name sought must be short and unspaced. If the thread ends during the scan, the read
      // fails and comm stays empty.
      std::ifstream(task.path() / "comm") >> comm;
      found = found || comm == name;
    }
    if (!found) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(EmbeddedServer, StartsServesAndStopsCleanly) {
  testing::TempDir home;
  auto server = start_server(home.path(), "127.0.0.1:0");
  ASSERT_TRUE(server) << server.error();
  // The request named port 0, so the port actually bound has to be asked of the server;
  // daemon.json must hold that number too.
  const std::string address = "127.0.0.1:" + std::to_string((*server)->port());
  EXPECT_TRUE(get_api_health_ok(address));
  const auto info = read_daemon_info(home.path());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->listen_addr, address);

  (*server)->shutdown();
  EXPECT_FALSE(std::filesystem::exists(home / "daemon.json"));
  EXPECT_FALSE(get_api_health_ok(address));
  (*server)->shutdown();  // once only
  // The lock is tried only after the handle is gone, so this test does not show whether shutdown
  // alone frees it.
  server->reset();
  EXPECT_TRUE(acquire_daemon_lock(home / "daemon.lock"));
}

TEST(EmbeddedServer, AHomeItMakesIsTheOwnersAlone) {
  testing::TempDir parent;
  // The folder does not exist yet, so its mode comes from start_server and not from the temporary
  // folder helper.
  const std::filesystem::path home = parent / "fresh-home";
  auto server = start_server(home, "127.0.0.1:0");
  ASSERT_TRUE(server) << server.error();
  struct stat st {};
  ASSERT_EQ(::stat(home.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  (*server)->shutdown();
}

TEST(EmbeddedServer, ReleasingTheHandleSignalsAndFreesTheHomeAtOnce) {
  testing::TempDir home;
  auto server = start_server(home.path(), "127.0.0.1:0");
  ASSERT_TRUE(server) << server.error();
  // No shutdown call comes first: dropping the handle must itself remove the record and free the
  // lock, even while the server thread is still draining.
  server->reset();
  EXPECT_FALSE(std::filesystem::exists(home / "daemon.json"));
  EXPECT_TRUE(acquire_daemon_lock(home / "daemon.lock"));
  // The server thread drains and ends by itself; the test waits for it so
  // that nothing runs past the end of the process.
  EXPECT_TRUE(wait_until_no_thread_named(kServerThreadName, std::chrono::seconds(60)));
}

TEST(EmbeddedServer, ALockedHomeIsRefusedBeforeAnythingIsTouched) {
  testing::TempDir home;
  // Held until the test ends, so the refusal comes from the lock, and the missing daemon.json
  // shows that no record was written.
  auto lock = acquire_daemon_lock(home / "daemon.lock");
  ASSERT_TRUE(lock);
  const auto refused = start_server(home.path(), "127.0.0.1:0");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Another Radur Ostrel daemon is already running")) << refused.error();
  EXPECT_FALSE(std::filesystem::exists(home / "daemon.json"));
}

TEST(EmbeddedServer, ATakenPortFailsAndReleasesTheLock) {
  testing::TempDir home;
  std::uint16_t port = 0;
  // A plain listener takes the port without holding the home's lock, so the start gets past the
  // lock and fails at binding.
  const int taken = testing::listen_on_loopback(0, port, "port holder");
  const auto refused = start_server(home.path(), "127.0.0.1:" + std::to_string(port));
  ::close(taken);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("port " + std::to_string(port) + " is already in use (")) << refused.error();
  EXPECT_TRUE(refused.error().ends_with("If Radur Ostrel is already running, connect to http://127.0.0.1:" +
                                        std::to_string(port) + " instead of starting a second local server."));
  EXPECT_TRUE(acquire_daemon_lock(home / "daemon.lock"));
}

TEST(EmbeddedServer, AConfigurationThatDoesNotReadStopsTheStart) {
  testing::TempDir home;
  // The stream is a temporary, so the text is flushed and the file closed before the server reads
  // it.
  std::ofstream(home / "config.toml") << "this is = = not toml";
  const auto refused = start_server(home.path(), "127.0.0.1:0");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("TOML parse error"), std::string::npos) << refused.error();
  // The failed start must not keep the lock, or a corrected configuration could not be started
  // from the same process.
  EXPECT_TRUE(acquire_daemon_lock(home / "daemon.lock"));
}

}  // namespace
}  // namespace corvexa::api
