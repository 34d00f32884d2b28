// The upload store's clean-up as the running kernel starts it: a task of the
// kernel's background table, ticking on the table's period and stopped with
// the kernel.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "api/uploads/upload_cleanup.h"
#include "api/uploads/upload_store.h"
#include "kernel/boot/boot.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/manual_task_clock.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace corvexa::api::uploads {
namespace {

namespace fs = std::filesystem;
namespace supervisor = kernel::supervisor;

TEST(UploadCleanupTask, RunsInItsPlaceAmongTheKernelsTasksAndStopsAtShutdown) {
  testing::TempDir home;
  testing::ScopedEnv env{{"CORVEXA_CONFIG_PATH", std::nullopt}};
  auto booted = kernel::boot(home.path());
  ASSERT_TRUE(booted) << booted.error().display();
  const std::shared_ptr<kernel::CorvexaKernel> kernel = *booted;
  auto clock = std::make_shared<testing::ManualTaskClock>();
  // The clock is replaced before the tasks start, so that the period passes when the test advances
  // it and not in real time.
  kernel->supervisor().set_clock(clock);

  const fs::path dir = upload_dir(*kernel->config_snapshot(), kernel->home_dir());
  ASSERT_TRUE(ensure_upload_dir(dir));
  const std::string old_id = "3f0c5d8e-2b7a-4c1e-9f6d-0a1b2c3d4e5f";
  const std::string young_id = "11111111-2222-4333-8444-555555555555";
  for (const auto& id : {old_id, young_id}) ASSERT_TRUE(write_upload(dir, id + ".txt", "x"));
  // Set back by twice the lifetime, 48 hours for the 24 hours in the log line. Advancing the clock
  // by one period would not make a fresh file old enough.
  fs::last_write_time(dir / (old_id + ".txt"), fs::file_time_type::clock::now() - 2 * kUploadLifetime);

  // Capturing has to begin before the start, which is when both expected lines are logged.
  testing::LogCapture log;
  // The returned names follow the table's order. A task whose name the table does not know is
  // logged and skipped, and its body would fail the test if it ran.
  const auto names =
      kernel->start_background_agents({upload_cleanup_task(kernel), {"no_such_task", [] { FAIL() << "ran"; }}});
  // Gives the position in the start order, or `names.size()` for a missing name, so the check
  // below proves that the clean-up was started.
  const auto at = [&](std::string_view name) { return std::ranges::find(names, name) - names.begin(); };
  ASSERT_LT(at(supervisor::kUploadCleanup), static_cast<long>(names.size()));
  EXPECT_LT(at(supervisor::kAuditLogPruner), at(supervisor::kUploadCleanup));
  EXPECT_LT(at(supervisor::kUploadCleanup), at(supervisor::kGcSweep));
  EXPECT_EQ(log.count("Image upload cleanup scheduled every 1 hour (TTL=24h)"), 1u) << log.text();
  EXPECT_EQ(log.count("Unknown background task skipped task=no_such_task"), 1u) << log.text();

  // The first pass comes one period after the start.
  EXPECT_TRUE(fs::exists(dir / (old_id + ".txt")));
  clock->advance(supervisor::kUploadCleanupPeriod);
  // Confirms the first tick before the folder is looked at, so the checks below see the result of
  // a finished pass.
  ASSERT_TRUE(testing::ticked(kernel->supervisor(), supervisor::kUploadCleanup, 1));
  EXPECT_FALSE(fs::exists(dir / (old_id + ".txt")));
  EXPECT_TRUE(fs::exists(dir / (young_id + ".txt")));

  kernel->shutdown();
  const auto running = kernel->supervisor().running_tasks();
  EXPECT_EQ(std::ranges::find(running, supervisor::kUploadCleanup), running.end());
}

}  // namespace
}  // namespace corvexa::api::uploads
