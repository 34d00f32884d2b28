/*
 * Captures log output by pointing the process-wide logger at a file in a temporary folder, and
 * reads it back by stopping and restarting the logger.
 */
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include "core/fs.h"
#include "core/log.h"

namespace corvexa::testing {

LogCapture::LogCapture() { EXPECT_TRUE(core::log::init(dir_.path(), core::log::Level::Info).has_value()); }

LogCapture::~LogCapture() { core::log::shutdown(); }

std::string LogCapture::text() {
  // The logger is closed before the file is read, then started again on the same folder.
  core::log::shutdown();
  std::string logged = core::read_file(dir_ / core::log::kDefaultLogFile).value_or("");
  EXPECT_TRUE(core::log::init(dir_.path(), core::log::Level::Info).has_value());
  return logged;
}

std::size_t LogCapture::count(std::string_view needle) {
  const std::string logged = text();
  std::size_t n = 0;
  // Matches do not overlap: "aa" occurs once in "aaa".
  for (std::size_t at = logged.find(needle); at != std::string::npos; at = logged.find(needle, at + needle.size())) ++n;
  return n;
}

}  // namespace corvexa::testing
