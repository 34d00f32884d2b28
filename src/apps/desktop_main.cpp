// corvexa-desktop: the window on the daemon's dashboard, with a tray item.
// It starts the daemon inside this process, attaches to the one that owns
// the home directory, or shows a remote one.

#include <CLI/CLI.hpp>

#include "desktop/desktop_run.h"

int main(int argc, char** argv) {
  CLI::App app{"Radur Ostrel Desktop — Radur OS", "corvexa-desktop"};
  corvexa::desktop::DesktopOptions options;
  app.add_option("--server-url", options.server_url,
                 "Connect to a remote Radur Ostrel server URL (e.g. http://192.168.1.100:4545)");
  app.add_flag("--local", options.local, "Start local server without showing connection screen");
  app.add_flag("--minimized", options.minimized, "Start with the window hidden (used when started at login)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    app.exit(error);
    return 2;
  }
  return corvexa::desktop::run_desktop(options);
}
