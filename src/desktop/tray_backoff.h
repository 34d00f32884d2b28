#pragma once

// How long the tray supervisor waits before it tries to start the tray
// service again: 10 s after the first failure of a run, doubling, at most
// 300 s; a successful start begins the run anew. Only the first three
// failures of a run are logged, so a desktop without a tray host does not
// fill the log.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvexa::desktop {

inline constexpr std::chrono::seconds kTrayRetryBase{10};
inline constexpr std::chrono::seconds kTrayRetryCeiling{300};
inline constexpr std::uint32_t kTrayLoggedFailures = 3;

class TrayBackoff {
 public:
  // Counts one more failure and answers the wait before the next try.
  std::chrono::seconds failed();
  void succeeded() { failures_ = 0; }
  std::uint32_t failures() const { return failures_; }
  // Whether the failure just counted is one the log should show.
  bool log_this_failure() const { return failures_ >= 1 && failures_ <= kTrayLoggedFailures; }

 private:
  std::uint32_t failures_ = 0;
};

// The wait after the n-th failure of a run (n from 1).
std::chrono::seconds tray_retry_delay(std::uint32_t failures);

// "Failed to spawn Linux system tray: {error}. Retrying in {10s}..."
std::string tray_spawn_failure_line(std::string_view error, std::chrono::seconds delay);

}  // namespace corvexa::desktop
