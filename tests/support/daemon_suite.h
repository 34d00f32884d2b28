#pragma once

// The one daemon a test suite shares: DaemonSuite, a fixture base whose
// SetUpTestSuite starts it on a fresh temporary home and whose
// TearDownTestSuite stops it (support/suite_daemon.h has the same as a value a
// suite holds itself); plus the configuration pieces such suites write. Not
// shared between threads.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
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

// A `[[users]]` entry: `name` in `role`, admitted by the API key `key`
// (stored as its "$sha256$" digest).
inline std::string api_user_entry(std::string_view name, std::string_view role, std::string_view key) {
  return "[[users]]\nname = \"" + std::string(name) + "\"\nrole = \"" + std::string(role) +
         "\"\napi_key_hash = \"$sha256$" + core::sha256_hex(key) + "\"\n";
}

}  // namespace corvexa::testing
