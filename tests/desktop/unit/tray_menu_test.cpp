/*
 * Checks the texts and entries of the tray menu, which are worked out from the desktop state and a
 * time passed in by the caller.
 */
#include "desktop/tray_menu.h"

#include <gtest/gtest.h>

namespace corvexa::desktop {
namespace {

TEST(TrayMenu, UptimeTexts) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0s"}, {59, "59s"}, {60, "1m 0s"}, {3599, "59m 59s"}, {3600, "1h 0m"}, {3725, "1h 2m"}, {90061, "25h 1m"},
  };
  // Uptime shows two units at most and drops the rest: 90061 seconds are 25 hours, 1 minute and 1
  // second, shown as 25h 1m, since hours do not roll over into days.
  for (const auto& [seconds, want] : cases) EXPECT_EQ(uptime_text(seconds), want) << seconds;
}

TEST(TrayMenu, StatusLinesFollowTheState) {
  DesktopState state;
  const auto now = std::chrono::steady_clock::now();
  EXPECT_EQ(status_line(state, now), "Status: Not connected");
  EXPECT_EQ(radur_count_line(state), "Agents: 0 running");
  install_remote(state, "https://remote.example");
  EXPECT_EQ(status_line(state, now), "Status: Remote (https://remote.example)");

  const auto menu = tray_menu(state, true, now);
  // The checks below index up to 11, so a shorter menu has to end the test here.
  ASSERT_EQ(menu.size(), 12u);
  EXPECT_EQ(menu[2].action, TrayAction::ChangeServer);
  EXPECT_EQ(menu[3].kind, TrayEntryKind::Separator);
  EXPECT_FALSE(menu[5].enabled);
  EXPECT_EQ(menu[5].label, "Status: Remote (https://remote.example)");
  EXPECT_TRUE(menu[7].checked);
  EXPECT_EQ(menu[11].label, "Quit Radur Ostrel");
  EXPECT_EQ(menu[11].action, TrayAction::Quit);
}

}  // namespace
}  // namespace corvexa::desktop
