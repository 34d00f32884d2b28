#pragma once

// The tray item's menu as plain data: its entries, their labels and the two
// status lines computed from the desktop state each time the menu is
// refreshed. The tray (tray.cpp) draws it and runs the actions. Pure
// functions; any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/desktop_state.h"

namespace corvexa::desktop {

inline constexpr std::string_view kTrayId = "radur-ostrel";
inline constexpr std::string_view kTrayTitle = "Radur Ostrel";
inline constexpr std::string_view kConnectWindowTitle = "Radur Ostrel — Connect";
inline constexpr std::string_view kMainWindowTitle = "Radur Ostrel";

enum class TrayAction {
  None,
  ShowWindow,
  OpenInBrowser,
  ChangeServer,
  ToggleLaunchAtLogin,
  CheckForUpdates,
  OpenConfigDir,
  Quit,
};

enum class TrayEntryKind { Standard, Separator, CheckMark };

struct TrayEntry {
  TrayEntryKind kind = TrayEntryKind::Standard;
  std::string label;
  bool enabled = true;
  bool checked = false;
  TrayAction action = TrayAction::None;
};

// "59s", "1m 0s", "1h 2m": seconds under a minute, minutes and seconds under
// an hour, else hours (uncapped) and minutes.
std::string uptime_text(std::uint64_t seconds);

// "Status: Remote (<url>)", "Status: Running (<uptime>)" or
// "Status: Not connected".
std::string status_line(const DesktopState& state, std::chrono::steady_clock::time_point now);

// "Agents: <n> running", 0 without an embedded kernel.
std::string radur_count_line(const DesktopState& state);

// The twelve entries, in order, with the check mark of "Launch at Login".
std::vector<TrayEntry> tray_menu(const DesktopState& state, bool launch_at_login,
                                 std::chrono::steady_clock::time_point now);

}  // namespace corvexa::desktop
