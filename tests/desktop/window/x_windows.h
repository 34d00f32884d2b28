#pragma once

// The top-level windows of the X display named by DISPLAY, as the desktop
// test looks for them. Xlib stays in x_windows.cpp (its macros clash with
// GoogleTest's names).

#include <chrono>
#include <string>
#include <vector>

namespace corvexa::testing {

struct XWindow {
  unsigned long id;
  int width;
  int height;
};

// The viewable top-level windows titled `title`, with their sizes.
std::vector<XWindow> windows_titled(const std::string& title);

// windows_titled, waiting up to `timeout` for at least one.
std::vector<XWindow> wait_for_window(const std::string& title, std::chrono::seconds timeout);

// Presses and releases `keys` (X key names such as "Control_L", "o") as
// one chord through the XTEST extension, as a user's keyboard would; false
// when the display or a key is missing.
bool press_chord(const std::vector<std::string>& keys);

}  // namespace corvexa::testing
