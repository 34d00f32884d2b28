#pragma once

// The global shortcuts (global_shortcuts.h) grabbed on the X display's root
// window, so that they fire whichever window has the focus; Caps Lock and
// Num Lock do not matter. The X types stay in the .cpp file. Main (GTK)
// thread only.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/global_shortcuts.h"

namespace corvexa::desktop {

class ShortcutGrabber {
 public:
  // Called on the main thread for each press (never for a release).
  using Handler = std::function<void(const Shortcut&)>;

  // Grabs the shortcuts of kGlobalShortcuts; an error text when the display
  // is not X11 or another program holds one of them (then none is kept).
  static std::expected<std::unique_ptr<ShortcutGrabber>, std::string> grab(Handler handler);
  // Releases the grabs.
  ~ShortcutGrabber();
  ShortcutGrabber(const ShortcutGrabber&) = delete;
  ShortcutGrabber& operator=(const ShortcutGrabber&) = delete;

 private:
  struct Grab {
    unsigned code;
    unsigned mods;
    Shortcut shortcut;
  };
  explicit ShortcutGrabber(Handler handler) : handler_(std::move(handler)) {}
 public:
  // The display event filter; for the .cpp file only.
  static int on_event_for_filter(void* xevent, void* event, void* self);

 private:
  void ungrab_all();

  Handler handler_;
  std::vector<Grab> grabs_;
};

}  // namespace corvexa::desktop
