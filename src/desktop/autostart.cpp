/*
 * Turns start at login on or off by writing or removing one desktop entry file. The file itself is
 * the only state: its presence is the setting, and the query and the switch both work out its path
 * afresh through the same function.
 */
#include "desktop/autostart.h"

#include "core/env.h"
#include "core/fs.h"
#include "types/identity/home.h"

namespace corvexa::desktop {

namespace {

constexpr std::string_view kEntryName = "radur-ostrel.desktop";

// A desktop entry's Exec value quotes its program path.
std::string quoted_exec(const std::string& path) {
  std::string out = "\"";
  for (const char c : path) {
    // For example, /opt/a$b/app is written as "/opt/a\$b/app".
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::expected<std::filesystem::path, std::string> autostart_entry_path() {
  // An empty or relative value is passed over in favour of the home folder.
  if (auto config = core::env_get("XDG_CONFIG_HOME"); config && !config->empty() && config->front() == '/') {
    return std::filesystem::path(*config) / "autostart" / kEntryName;
  }
  const auto home = types::user_home();
  if (!home) return std::unexpected(std::string("no home folder for the autostart entry"));
  return *home / ".config" / "autostart" / kEntryName;
}

std::expected<bool, std::string> autostart_enabled() {
  const auto path = autostart_entry_path();
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  // A failed check reads as false, not as an error.
  return std::filesystem::exists(*path, ec);
}

std::expected<void, std::string> set_autostart_enabled(bool enabled) {
  const auto path = autostart_entry_path();
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  if (!enabled) {
    // Removing an entry that does not exist sets no error, so switching off twice succeeds.
    std::filesystem::remove(*path, ec);
    if (ec) return std::unexpected(ec.message());
    return {};
  }
  // The path is fixed at this moment; a program moved later needs the entry written again.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("cannot locate the executable: " + ec.message());
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  const std::string entry = "[Desktop Entry]\nType=Application\nName=Radur Ostrel\nExec=" +
                            quoted_exec(exe.string()) + " --minimized\nX-GNOME-Autostart-enabled=true\n";
  if (auto written = core::atomic_write(*path, entry); !written) return std::unexpected(written.error().display());
  return {};
}

}  // namespace corvexa::desktop
