#pragma once

// The three global shortcuts that bring the window forward from anywhere on
// the desktop, and what each does after that: Ctrl+Shift+O nothing more,
// Ctrl+Shift+N asks the page to show the agents ("navigate" with
// "agents"), Ctrl+Shift+C the chat ("navigate" with "chat"). The shortcuts
// are read from their text forms here; the window shell grabs them on the
// display. Pure functions; any thread.

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace corvexa::desktop {

inline constexpr std::array<std::string_view, 3> kGlobalShortcuts = {"ctrl+shift+o", "ctrl+shift+n", "ctrl+shift+c"};
// The application event the page receives.
inline constexpr std::string_view kNavigateEvent = "navigate";

struct Shortcut {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  char key = 0;  // a lower-case ASCII letter or digit
  friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

// Reads "ctrl+shift+o" and the like: modifiers (ctrl, control, shift, alt,
// super), then one letter or digit, joined by "+", in any ASCII case.
std::expected<Shortcut, std::string> parse_shortcut(std::string_view text);

// The "navigate" payload a pressed shortcut sends after bringing the window
// forward; none for Ctrl+Shift+O and any other shortcut.
std::optional<std::string_view> navigation_for(const Shortcut& shortcut);

// The script that delivers the application event `name` with the JSON
// string `payload` to a page: a DOM CustomEvent on window whose detail is
// the payload.
std::string app_event_script(std::string_view name, std::string_view payload);

}  // namespace corvexa::desktop
