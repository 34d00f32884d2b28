#pragma once

#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace corvexa::testing {

// Sends log events at or above info level to a file of its own for as long
// as it lives, and gives back what was logged. One at a time per process
// (logging is process-wide); not shared between threads.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything logged since the capture began.
  std::string text();
  // How many times `needle` occurs in text().
  std::size_t count(std::string_view needle);

 private:
  TempDir dir_;
};

}  // namespace corvexa::testing
