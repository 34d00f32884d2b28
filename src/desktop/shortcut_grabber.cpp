/*
 * Registers the global shortcuts as key grabs on the X root window and passes matching presses to
 * the handler. grab() makes the key grabs first and adds the GDK filter last, with the grabber's
 * own address as the filter's data. on_event_for_filter then looks up key presses in grabs_, the
 * same list ungrab_all walks to release them. The destructor removes the filter before anything
 * else, so no event reaches a grabber that is being destroyed.
 */
#include "desktop/shortcut_grabber.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace corvexa::desktop {

namespace {

// X matches a grab's modifiers exactly, so a shortcut is grabbed once per lock state: Ctrl+K takes
// four grabs. Grabbing and ungrabbing must walk the same table.
constexpr unsigned kLockMasks[] = {0u, LockMask, Mod2Mask, LockMask | Mod2Mask};

Display* x_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return GDK_DISPLAY_XDISPLAY(display);
}

GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent* event, gpointer self) {
  return static_cast<GdkFilterReturn>(
      ShortcutGrabber::on_event_for_filter(xevent, event, self));
}

}  // namespace

std::expected<std::unique_ptr<ShortcutGrabber>, std::string> ShortcutGrabber::grab(Handler handler) {
  Display* x = x_display();
  if (x == nullptr) return std::unexpected(std::string("no X11 display"));
  GdkDisplay* display = gdk_display_get_default();
  std::unique_ptr<ShortcutGrabber> grabber(new ShortcutGrabber(std::move(handler)));
  const Window root = DefaultRootWindow(x);
  gdk_x11_display_error_trap_push(display);
  for (const auto text : kGlobalShortcuts) {
    auto shortcut = parse_shortcut(text);
    if (!shortcut) {
      gdk_x11_display_error_trap_pop_ignored(display);
      return std::unexpected(shortcut.error());
    }
    const char key[2] = {shortcut->key, 0};
    const KeyCode code = XKeysymToKeycode(x, XStringToKeysym(key));
    if (code == 0) {
      gdk_x11_display_error_trap_pop_ignored(display);
      return std::unexpected("no key for `" + std::string(text) + "`");
    }
    const unsigned mods = (shortcut->ctrl ? ControlMask : 0u) | (shortcut->shift ? ShiftMask : 0u) |
                          (shortcut->alt ? Mod1Mask : 0u) | (shortcut->super ? Mod4Mask : 0u);
    for (const unsigned locks : kLockMasks) XGrabKey(x, code, mods | locks, root, False, GrabModeAsync, GrabModeAsync);
    grabber->grabs_.push_back(Grab{code, mods, *shortcut});
  }
  // XGrabKey reports a refusal only as an asynchronous X error; this round trip brings the answers
  // in while the trap is still open.
  XSync(x, False);
  if (gdk_x11_display_error_trap_pop(display) != 0) {
    grabber->ungrab_all();
    return std::unexpected(std::string("another program holds one of the shortcuts"));
  }
  gdk_window_add_filter(gdk_get_default_root_window(), filter, grabber.get());
  return grabber;
}

ShortcutGrabber::~ShortcutGrabber() {
  gdk_window_remove_filter(gdk_get_default_root_window(), filter, this);
  ungrab_all();
}

void ShortcutGrabber::ungrab_all() {
  Display* x = x_display();
  if (x == nullptr) return;
  for (const Grab& grab : grabs_) {
    for (const unsigned locks : kLockMasks) XUngrabKey(x, grab.code, grab.mods | locks, DefaultRootWindow(x));
  }
  grabs_.clear();
}

int ShortcutGrabber::on_event_for_filter(void* raw, void*, void* self) {
  const auto* event = static_cast<const XEvent*>(raw);
  if (event->type != KeyPress) return GDK_FILTER_CONTINUE;
  auto* grabber = static_cast<ShortcutGrabber*>(self);
  // Drops the lock bits, as grabs_ stores modifiers without them: ControlMask | Mod2Mask compares
  // as ControlMask.
  const unsigned mods = event->xkey.state & ~unsigned(LockMask | Mod2Mask);
  for (const Grab& grab : grabber->grabs_) {
    if (grab.code == event->xkey.keycode && grab.mods == mods) {
      grabber->handler_(grab.shortcut);
      return GDK_FILTER_REMOVE;
    }
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace corvexa::desktop
