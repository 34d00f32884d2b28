/*
 * Turns the desktop state into the text and entries of the tray menu. tray_menu assembles the
 * whole list once, while radur_count_line and status_line can also be called alone to renew their
 * two labels without rebuilding it.
 */
#include "desktop/tray_menu.h"

namespace corvexa::desktop {

std::string uptime_text(std::uint64_t seconds) {
  if (seconds < 60) return std::to_string(seconds) + "s";
  if (seconds < 3600) return std::to_string(seconds / 60) + "m " + std::to_string(seconds % 60) + "s";
  // 3725 s gives 3725 / 3600 = 1 and 125 / 60 = 2, so "1h 2m"; the 5 s left over are dropped.
  return std::to_string(seconds / 3600) + "h " + std::to_string(seconds % 3600 / 60) + "m";
}

std::string status_line(const DesktopState& state, std::chrono::steady_clock::time_point now) {
  if (state.remote.get()) return "Status: Remote (" + state.server_url.get() + ")";
  if (const auto slot = state.kernel.get()) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - slot->since).count();
    // A `now` earlier than the start time counts as 0 s; cast to unsigned, a negative value would
    // become an enormous uptime.
    return "Status: Running (" + uptime_text(elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed)) + ")";
  }
  return "Status: Not connected";
}

std::string radur_count_line(const DesktopState& state) {
  const auto slot = state.kernel.get();
  // The slot can be there while its kernel pointer is still null, so both are tested.
  const std::size_t count = slot && slot->kernel ? slot->kernel->gauges().agents_total : 0;
  return "Agents: " + std::to_string(count) + " running";
}

std::vector<TrayEntry> tray_menu(const DesktopState& state, bool launch_at_login,
                                 std::chrono::steady_clock::time_point now) {
  const auto standard = [](std::string label, TrayAction action) {
    return TrayEntry{TrayEntryKind::Standard, std::move(label), true, false, action};
  };
  const auto line = [](std::string label) {
    return TrayEntry{TrayEntryKind::Standard, std::move(label), false, false, TrayAction::None};
  };
  const TrayEntry separator{TrayEntryKind::Separator, {}, true, false, TrayAction::None};
  // The order matters outside this function: Tray::Impl::build finds the count and status lines by
  // their positions, 4 and 5.
  return {
      standard("Show Window", TrayAction::ShowWindow),
      standard("Open in Browser", TrayAction::OpenInBrowser),
      standard("Change Server...", TrayAction::ChangeServer),
      separator,
      line(radur_count_line(state)),
      line(status_line(state, now)),
      separator,
      TrayEntry{TrayEntryKind::CheckMark, "Launch at Login", true, launch_at_login, TrayAction::ToggleLaunchAtLogin},
      standard("Check for Updates...", TrayAction::CheckForUpdates),
      standard("Open Config Directory", TrayAction::OpenConfigDir),
      separator,
      standard("Quit Radur Ostrel", TrayAction::Quit),
  };
}

}  // namespace corvexa::desktop
