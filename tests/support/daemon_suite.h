#pragma once

// The one daemon a test suite shares, and the configuration pieces such
// suites write: started from SetUpTestSuite on a fresh home whose
// config.toml the suite gives, and dropped in TearDownTestSuite.

#include <cstdint>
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
