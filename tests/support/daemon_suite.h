#pragma once

// A daemon shared by the tests of one GoogleTest suite: a suite's
// SetUpTestSuite starts it on a fresh temporary home and its
// TearDownTestSuite stops it. Suites run one after another, so the one set
// of members serves each in turn. Not shared between threads.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/daemon_process.h"
#include "support/temp_dir.h"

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

}  // namespace corvexa::testing
