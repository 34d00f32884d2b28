#pragma once

// The window shell: the one main window (label "main", 1280 x 800) whose web
// view shows the daemon's dashboard, the "cvconnect" scheme that serves the
// connection page, the bridge through which pages call the program's
// commands, the navigation policy, the tray item and the program's stop
// sequence. Runs on the process's main thread; GTK and WebKitGTK stay inside
// window_shell.cpp and tray.cpp.

#include <chrono>
#include <string>

#include "desktop/commands.h"
#include "desktop/desktop_state.h"

namespace corvexa::desktop {

// The label of the one window and its sizes.
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr int kWindowWidth = 1280;
inline constexpr int kWindowHeight = 800;
inline constexpr int kWindowMinWidth = 800;
inline constexpr int kWindowMinHeight = 600;
// How long the stop sequence may take before the process ends anyway.
inline constexpr std::chrono::seconds kStopTimeLimit{20};

struct ShellSetup {
  // The URL the window opens: the local dashboard or the validated remote URL.
  std::string start_url;
  bool remote = false;
  // Start with the window hidden (start at login).
  bool start_hidden = false;
  DesktopContext context;
};

// How the shell ended.
struct ShellExit {
  int status = 0;
  // False when the stop sequence ran out of time; the caller must then end
  // the process without running destructors under a stop in progress.
  bool stopped_cleanly = true;
};

// Builds the application and runs its event loop until the program quits
// (the tray's quit, SIGTERM, SIGINT or SIGHUP); every one of these runs the
// stop sequence of the embedded server first, within kStopTimeLimit. A
// window-shell set-up failure answers status 101.
ShellExit run_window_shell(DesktopState& state, const ShellSetup& setup);

}  // namespace corvexa::desktop
