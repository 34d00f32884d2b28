/*
 * Checks the waits between attempts to start the tray: they double from ten seconds up to 300 and
 * start over after a success.
 */
#include "desktop/tray_backoff.h"

#include <gtest/gtest.h>

namespace corvexa::desktop {
namespace {

TEST(TrayBackoff, DoublesFromTenSecondsToTheCeilingAndLogsOnlyTheFirstThree) {
  TrayBackoff backoff;
  struct Step {
    long long wait;
    bool logged;
  };
  // The sixth wait would be 320 seconds by doubling 160 and is cut to 300.
  const Step steps[] = {{10, true}, {20, true}, {40, true}, {80, false}, {160, false}, {300, false}, {300, false}};
  for (const Step& step : steps) {
    EXPECT_EQ(backoff.failed().count(), step.wait) << "failure " << backoff.failures();
    // Asked after failed(), so it speaks of the failure just counted.
    EXPECT_EQ(backoff.log_this_failure(), step.logged) << "failure " << backoff.failures();
  }
}

TEST(TrayBackoff, ASuccessStartsTheNextRunAtTenSeconds) {
  TrayBackoff backoff;
  for (int i = 0; i < 5; ++i) backoff.failed();
  backoff.succeeded();
  EXPECT_EQ(backoff.failed().count(), 10);
  EXPECT_TRUE(backoff.log_this_failure());
}

TEST(TrayBackoff, AHugeFailureCountWaitsTheCeiling) {
  // Ten seconds doubled 63 times would not fit in 64 bits, yet the answer must still be the
  // ceiling.
  EXPECT_EQ(tray_retry_delay(64).count(), 300);
  EXPECT_EQ(tray_retry_delay(4'000'000'000U).count(), 300);
  EXPECT_EQ(tray_spawn_failure_line("no tray host", std::chrono::seconds(10)),
            "Failed to spawn Linux system tray: no tray host. Retrying in 10s...");
}

}  // namespace
}  // namespace corvexa::desktop
