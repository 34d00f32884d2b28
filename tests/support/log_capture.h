#pragma once

#include <string>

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
  explicit LogCapture(core::log::Level level = core::log::Level::Warn) : level_(level) { start(); }
  ~LogCapture() { core::log::shutdown(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() {
    core::log::shutdown();
    std::string written = core::read_file(dir_ / core::log::kDefaultLogFile).value_or("");
    start();
    return written;
  }

 private:
  void start() { EXPECT_TRUE(core::log::init(dir_.path(), level_).has_value()); }

  TempDir dir_;
  core::log::Level level_;
};

}  // namespace corvexa::testing
