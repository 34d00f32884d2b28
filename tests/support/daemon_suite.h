#pragma once

// The one daemon a test suite shares, in two shapes: DaemonSuite, a fixture
// base whose SetUpTestSuite starts it on a fresh temporary home and whose
// TearDownTestSuite stops it, and SuiteDaemon, a value a suite holds itself;
// plus the configuration pieces such suites write. Not shared between threads.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/digest.h"
#include "support/daemon_process.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::testing {

class DaemonSuite : public ::testing::Test {
 protected:
  using Prepare = std::function<void(const std::filesystem::path& home)>;

  // Starts `program` on a new home once `prepare` (when given) has filled it,
  // such as with a config.toml, with `env` added to its environment; fails
  // the suite when it does not serve.
  static void start_shared_daemon(const std::filesystem::path& program, const Prepare& prepare = {},
                                  const std::vector<std::pair<std::string, std::string>>& env = {}) {
    home_ = new TempDir();
    if (prepare) prepare(home_->path());
    daemon_ = new DaemonProcess(program, home_->path(), env);
    const auto port = daemon_->wait_until_serving();
    ASSERT_TRUE(port) << daemon_->error_output();
    port_ = *port;
  }

  // Stops the daemon and removes its home.
  static void stop_shared_daemon() {
    delete daemon_;
    delete home_;
    daemon_ = nullptr;
    home_ = nullptr;
    port_ = 0;
  }

  static inline TempDir* home_ = nullptr;
  static inline DaemonProcess* daemon_ = nullptr;
  static inline std::uint16_t port_ = 0;
};

struct SuiteDaemon {
  std::unique_ptr<TempDir> home;
  std::unique_ptr<DaemonProcess> daemon;
  std::uint16_t port = 0;

  // Writes `config_toml` to a fresh home and starts `program` there; true
  // once it serves, else false with the daemon's error output in `error`.
  bool start(std::string_view program, std::string_view config_toml,
             const std::vector<std::pair<std::string, std::string>>& extra_env = {}) {
    home = std::make_unique<TempDir>();
    write_file(home->path() / "config.toml", config_toml);
    daemon = std::make_unique<DaemonProcess>(std::string(program), home->path(), extra_env);
    const auto serving = daemon->wait_until_serving();
    if (!serving) {
      error = daemon->error_output();
      return false;
    }
    port = *serving;
    return true;
  }
  // Stops the daemon, then removes its home.
  void stop() {
    daemon.reset();
    home.reset();
  }
  std::string error;
};

// A `[[users]]` entry: `name` in `role`, admitted by the API key `key`
// (stored as its "$sha256$" digest).
inline std::string api_user_entry(std::string_view name, std::string_view role, std::string_view key) {
  return "[[users]]\nname = \"" + std::string(name) + "\"\nrole = \"" + std::string(role) +
         "\"\napi_key_hash = \"$sha256$" + core::sha256_hex(key) + "\"\n";
}

}  // namespace corvexa::testing
