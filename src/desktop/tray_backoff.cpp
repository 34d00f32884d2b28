/*
 * Computes the growing wait between tray start attempts and words the log line for a failed one.
 */
#include "desktop/tray_backoff.h"

#include <cmath>
#include <limits>

namespace corvexa::desktop {

std::chrono::seconds tray_retry_delay(std::uint32_t failures) {
  if (failures == 0) return std::chrono::seconds(0);
  const double secs = static_cast<double>(kTrayRetryBase.count()) * std::pow(2.0, static_cast<double>(failures) - 1);
  const auto ceiling = static_cast<double>(kTrayRetryCeiling.count());
  // Failures 1, 2 and 5 give 10, 20 and 160 s; the sixth would give 320 and is capped. Testing the
  // double first keeps huge or infinite values out of the integer cast.
  if (!std::isfinite(secs) || secs >= ceiling) return kTrayRetryCeiling;
  return std::chrono::seconds(static_cast<std::int64_t>(secs));
}

std::chrono::seconds TrayBackoff::failed() {
  // Stops at the maximum, as wrapping to 0 would mean no wait.
  if (failures_ < std::numeric_limits<std::uint32_t>::max()) ++failures_;
  return tray_retry_delay(failures_);
}

std::string tray_spawn_failure_line(std::string_view error, std::chrono::seconds delay) {
  return "Failed to spawn Linux system tray: " + std::string(error) + ". Retrying in " +
         std::to_string(delay.count()) + "s...";
}

}  // namespace corvexa::desktop
