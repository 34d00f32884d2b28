#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/fs.h"
#include "core/log.h"
#include "support/temp_dir.h"

namespace corvexa::testing {

// Sends log events at or above `level` to a file in a private folder while
// alive. text() answers everything written so far and keeps capturing. Logging
// is process-wide, so one capture at a time; not for use from several threads.
class LogCapture {
 public:
  explicit LogCapture(core::log::Level level = core::log::Level::Info) : level_(level) { start(); }
  ~LogCapture() { core::log::shutdown(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything logged since the capture began.
  std::string text() {
    core::log::shutdown();
    std::string written = core::read_file(dir_ / core::log::kDefaultLogFile).value_or("");
    start();
    return written;
  }

  // How many times `needle` occurs in text().
  std::size_t count(std::string_view needle) {
    const std::string written = text();
    std::size_t n = 0;
    for (auto at = written.find(needle); at != std::string::npos; at = written.find(needle, at + needle.size())) ++n;
    return n;
  }

 private:
  void start() { EXPECT_TRUE(core::log::init(dir_.path(), level_).has_value()); }

  TempDir dir_;
  core::log::Level level_;
};

}  // namespace corvexa::testing
