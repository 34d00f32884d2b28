#include "desktop/desktop_run.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "api/server/daemon_files.h"
#include "api/server/embedded_server.h"
#include "core/env.h"
#include "core/log.h"
#include "core/version.h"
#include "desktop/connection_page.h"
#include "desktop/embedded_start.h"
#include "desktop/home_contract.h"
#include "desktop/notifier.h"
#include "desktop/startup_decision.h"
#include "desktop/web_policy.h"
#include "desktop/web_url.h"
#include "desktop/window_shell.h"
#include "types/identity/home.h"

namespace corvexa::desktop {

namespace {

using core::log::Level;

int refuse(std::string_view event, const std::string& text) {
  core::log::event(Level::Error, std::string(event) + text);
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

}  // namespace

std::filesystem::path init_logging(const std::filesystem::path& home) {
  static std::once_flag once;
  const std::filesystem::path logs = home / "logs";
  std::error_code ec;
  std::filesystem::create_directories(logs, ec);
  std::call_once(once, [&] {
    if (auto ready = core::log::init(logs, std::nullopt, kDesktopLogFile); !ready) {
      std::fprintf(stderr, "desktop: cannot open log file %s: %s\n", (logs / kDesktopLogFile).c_str(),
                   ready.error().display().c_str());
    }
  });
  return logs / kDesktopLogFile;
}

std::string desktop_listen_address() {
  if (auto listen = core::env_var("DESKTOP_LISTEN")) {
    const auto url = parse_web_url("http://" + *listen);
    if (url && is_loopback_host(url->host)) return *listen;
  }
  return std::string(api::kEmbeddedListen);
}

int run_desktop(const DesktopOptions& options) {
  const auto home = types::home_dir();
  if (!home) return refuse("cannot resolve the home directory: ", home.error().display());
  const auto log_path = init_logging(*home);
  core::log::event(Level::Info, "Starting Radur Ostrel Desktop v" + std::string(core::kReleaseVersion) +
                                    " (log: " + log_path.string() + ")");

  const std::string listen = desktop_listen_address();
  const std::string default_url = api::attach_http_url(listen);
  StartupInputs inputs;
  inputs.server_url = options.server_url;
  inputs.local = options.local;
  inputs.running = running_daemon_url(*home);
  inputs.preference = read_preference(*home);
  inputs.env_url = core::env_var("SERVER_URL");
  const auto mode = resolve_startup_mode(inputs);
  if (!mode) {
    core::log::event(Level::Error, mode.error());
    std::fprintf(stderr, "%s\nrefusing --local\n", mode.error().c_str());
    return 1;
  }
  core::log::event(Level::Info, "resolved startup mode: " +
                                    (mode->remote ? "Remote(\"" + core::log::redact_url(mode->url) + "\")"
                                                  : mode->debug_text()));

  DesktopState state;
  state.notifier.set(make_session_bus_notifier());
  ShellSetup setup;
  setup.remote = mode->remote;
  setup.start_hidden = options.minimized;
  setup.context = DesktopContext{*home, listen, default_url};
  if (!mode->remote) {
    auto server = start_desktop_server(*home, listen);
    if (server) {
      const std::uint16_t port = (*server)->port();
      core::log::event(Level::Info, "Radur Ostrel server running on port " + std::to_string(port));
      setup.start_url = local_dashboard_url(port);
      install_local_server(state, std::move(*server));
    } else if (options.local) {
      return refuse("failed to start embedded server: ", server.error());
    } else {
      // Nobody asked for the local server by name: let the user choose
      // another server (or retry) on the connection page instead of ending.
      core::log::event(Level::Error, "failed to start embedded server: " + server.error());
      std::fprintf(stderr, "%s\n", server.error().c_str());
      setup.start_url = connection_page_url_for(std::string(kLocalStartFailed) + server.error());
    }
  } else {
    if (auto valid = validate_server_url(mode->url); !valid) return refuse("invalid server URL: ", valid.error());
    if (auto parsed = parse_web_url(mode->url); !parsed) return refuse("invalid server URL: ", parsed.error());
    core::log::event(Level::Info, "Remote mode: connecting to " + core::log::redact_url(mode->url));
    setup.start_url = mode->url;
    install_remote(state, mode->url);
  }

  const ShellExit exit = run_window_shell(state, setup);
  if (!exit.stopped_cleanly) {
    // A stop still runs on another thread: end the process without running
    // destructors under it.
    core::log::event(Level::Warn, "Exiting while the embedded server is still stopping");
    core::log::shutdown();
    std::_Exit(exit.status);
  }
  core::log::event(Level::Info, "Radur Ostrel Desktop exiting", {{"status", exit.status}});
  core::log::shutdown();
  return exit.status;
}

}  // namespace corvexa::desktop
