#pragma once

// The tray item in the desktop's notification area, with the menu of
// tray_menu.h; its status lines follow the desktop state once a second.
// Created, used and destroyed on the main thread.

#include <memory>

#include "desktop/desktop_state.h"
#include "desktop/tray_menu.h"

namespace corvexa::desktop {

// Runs what the user picks in the tray menu; called on the main thread.
class TrayHost {
 public:
  virtual ~TrayHost() = default;
  virtual void on_tray_action(TrayAction action) = 0;
};

class Tray {
 public:
  Tray(DesktopState& state, TrayHost& host);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvexa::desktop
