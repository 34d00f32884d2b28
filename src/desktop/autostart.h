#pragma once

// Start at login, the freedesktop way: an entry "radur-ostrel.desktop" in
// the user's autostart folder ($XDG_CONFIG_HOME/autostart, else
// ~/.config/autostart) that starts this program with "--minimized". Any
// thread; blocks on file work.

#include <expected>
#include <filesystem>
#include <string>

namespace corvexa::desktop {

// The autostart entry's path; an error when no configuration folder is known.
std::expected<std::filesystem::path, std::string> autostart_entry_path();

// True when the entry exists.
std::expected<bool, std::string> autostart_enabled();

// Writes the entry for the running executable, or removes it.
std::expected<void, std::string> set_autostart_enabled(bool enabled);

}  // namespace corvexa::desktop
