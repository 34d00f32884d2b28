#pragma once

// The program's own commands that pages in the window call through the
// bridge: status, start at login, folders, updates, uninstall, and the
// connection page's start-local, connect-remote and test-connection. Each
// takes a JSON object of named arguments and answers a JSON value or one
// plain error text. Which page may call which command is the window's
// decision (web_policy.h), made before invoke() runs.
//
// Thread-safe: invoke() may run on any thread, several at once; the window
// runs the slow ones (task commands) on worker threads.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "desktop/desktop_state.h"
#include "desktop/updater.h"

namespace corvexa::desktop {

// What the commands ask of the window. Called from worker threads; an
// implementation hands the work to the window's own thread.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  // Loads the dashboard at `url` in the main window, which from then on
  // keeps to that daemon.
  virtual void show_dashboard(const std::string& url) = 0;
  // Hands `target` (a URL or a folder) to the system's default handler.
  virtual std::expected<void, std::string> open_externally(const std::string& target) = 0;
  // Ends the program with status 0 after its stop sequence.
  virtual void request_exit() = 0;
  // Blocking until the user chooses: shows a file-open dialog titled
  // `title` with one filter `filter_name` for `extensions` (without dots)
  // and answers the chosen file's URI or path, none when cancelled.
  virtual std::optional<std::string> choose_file(const std::string& title, const std::string& filter_name,
                                                 const std::vector<std::string>& extensions) = 0;
};

// Where updates come from and what installs them.
struct UpdateSetup {
  Json settings;
  UpdateInstaller installer;
};
// The settings in force (updater_settings_in_force) and the AppImage installer.
UpdateSetup default_update_setup();

// Where this program keeps and starts its daemon.
struct DesktopContext {
  std::filesystem::path home;
  // The embedded server's listen address ("127.0.0.1:4545").
  std::string listen;
  // The daemon URL the home probe falls back to.
  std::string default_daemon_url;
};

// The whole-request time-out of the remote probes.
inline constexpr std::chrono::seconds kRemoteProbeTimeout{10};

class DesktopCommands {
 public:
  DesktopCommands(DesktopState& state, WindowControl& window, DesktopContext context,
                  UpdateSetup updates = default_update_setup());

  // True for the fifteen command names (exact, case-sensitive).
  static bool is_command(std::string_view name);
  // True for the commands that may take long (network, server start) and
  // must not run on the window's thread.
  static bool runs_as_task(std::string_view name);

  // Runs `name` with `args`. A missing or mistyped argument answers
  // "invalid args `<key>` for command `<name>`: ..." without running the body;
  // an unknown name answers "command <name> not found".
  std::expected<Json, std::string> invoke(std::string_view name, const Json& args);

 private:
  std::expected<Json, std::string> get_status() const;
  std::expected<Json, std::string> open_dir(const std::filesystem::path& dir, std::string_view what);
  std::expected<Json, std::string> start_local(bool remember);
  std::expected<Json, std::string> connect_remote(const std::string& url, bool remember);
  std::expected<Json, std::string> test_connection(const std::string& url) const;
  std::expected<Json, std::string> uninstall_app();
  std::expected<Json, std::string> import_radur_toml();

 public:
  const UpdateSetup& updates() const { return updates_; }

 private:
  DesktopState& state_;
  WindowControl& window_;
  const DesktopContext context_;
  const UpdateSetup updates_;
};

}  // namespace corvexa::desktop
