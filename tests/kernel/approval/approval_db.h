#pragma once

// The approval tests' database: a fresh corvexa.db in `dir`, schema applied,
// behind a small pool. Null (with a test failure) when it cannot be opened.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "memory/db/database.h"

namespace corvexa::kernel {

inline std::shared_ptr<memory::ConnectionPool> open_approval_db(const std::filesystem::path& dir) {
  using namespace std::chrono_literals;
  auto opened = memory::open_database(dir / "corvexa.db", 4,
                                      {.max_size = 4, .connection_timeout = 5s, .idle_timeout = 30s,
                                       .max_lifetime = 3600s, .reaper_interval = 30s});
  EXPECT_TRUE(opened) << opened.error().display();
  return opened ? *opened : nullptr;
}

}  // namespace corvexa::kernel
