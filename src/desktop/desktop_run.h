#pragma once

// The desktop program's start-up: logging, the home probe, the mode decision,
// the embedded server or the remote URL check, then the window shell on the
// calling (main) thread. Answers the process's exit status: 0 after a quit, 1
// for a refusal (--local while a daemon owns the home directory, a failed
// embedded start under --local, a refused remote URL), 101 when the window
// shell cannot be set up. When the embedded start fails without --local, the
// window opens on the connection page instead, so the user can choose.

#include <filesystem>
#include <optional>
#include <string>

namespace corvexa::desktop {

// The command line.
struct DesktopOptions {
  std::optional<std::string> server_url;  // --server-url
  bool local = false;                     // --local
  bool minimized = false;                 // --minimized: start with the window hidden
};

// The log file's name in the home directory's "logs" folder.
inline constexpr std::string_view kDesktopLogFile = "desktop.log";

// Sets up logging to <home>/logs/desktop.log once per process; answers the
// path (logging stays on standard error when the folder cannot be used).
std::filesystem::path init_logging(const std::filesystem::path& home);

// The listen address of the embedded server: "127.0.0.1:4545", unless the
// program's variable DESKTOP_LISTEN (RADUR_OSTREL_DESKTOP_LISTEN, then
// CORVEXA_DESKTOP_LISTEN) names another loopback address (tests use
// "127.0.0.1:0"); the home probe's default URL follows it.
std::string desktop_listen_address();

int run_desktop(const DesktopOptions& options);

}  // namespace corvexa::desktop
