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
#include "core/json.h"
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

// POST /api/agents on the daemon at `port` with the bearer `key`, spawning
// the agent of `manifest_toml`; the one answer (status 0 when none came).
inline WireResponse spawn_agent_over_http(std::uint16_t port, std::string_view key, std::string_view manifest_toml) {
  const std::string body = Json{{"manifest_toml", manifest_toml}}.dump();
  const auto answers = http_exchange(port, "POST /api/agents HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                               std::string(key) + "\r\nContent-Type: application/json\r\nContent-Length: " +
                                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  return answers.size() == 1 ? answers[0] : WireResponse{};
}

// A `[[users]]` entry: `name` in `role`, admitted by the API key `key`
// (stored as its "$sha256$" digest).
inline std::string api_user_entry(std::string_view name, std::string_view role, std::string_view key) {
  return "[[users]]\nname = \"" + std::string(name) + "\"\nrole = \"" + std::string(role) +
         "\"\napi_key_hash = \"$sha256$" + core::sha256_hex(key) + "\"\n";
}

}  // namespace corvexa::testing
