#pragma once

// The built daemon a whole test suite shares: a fresh home with an optional
// config.toml, the daemon serving on it once constructed, both gone with the
// object. Not shared between threads.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/daemon_process.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::testing {

class SuiteDaemon {
 public:
  // Starts `program` on a fresh home holding `config_toml` (none when empty)
  // and waits until it serves; port() is 0 when it never did.
  SuiteDaemon(const std::filesystem::path& program, std::string_view config_toml)
      : process_(program, prepared(home_, config_toml)), port_(process_.wait_until_serving().value_or(0)) {}

  std::uint16_t port() const { return port_; }
  const std::filesystem::path& home() const { return home_.path(); }
  std::string error_output() const { return process_.error_output(); }

 private:
  static const std::filesystem::path& prepared(const TempDir& home, std::string_view config_toml) {
    if (!config_toml.empty()) write_file(home.path() / "config.toml", config_toml);
    return home.path();
  }

  TempDir home_;  // declared first: the process starts on it
  DaemonProcess process_;
  std::uint16_t port_;
};

}  // namespace corvexa::testing
