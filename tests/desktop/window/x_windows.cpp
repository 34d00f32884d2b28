/*
 * Finds windows on an X display by title and plays key chords to it. Each public call opens a
 * display connection of its own and closes it before returning, so no Xlib state outlives a call
 * and the results are plain values. wait_for_window polls windows_titled, which asks window_title
 * for the name of each direct child of the root window. A display that can't be opened gives an
 * empty list or false.
 */
#include "x_windows.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <thread>

namespace corvexa::testing {

namespace {

// The window's title: _NET_WM_NAME (UTF-8) as GTK sets it, else WM_NAME.
std::string window_title(Display* display, Window window) {
  const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // The length 1024 counts 32-bit units, so at most 4096 bytes of title are read.
  if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &items, &after, &data) ==
          Success &&
      data != nullptr) {
    std::string title(reinterpret_cast<const char*>(data), items);
    XFree(data);
    return title;
  }
  XTextProperty name{};
  if (XGetWMName(display, window, &name) == 0 || name.value == nullptr) return {};
  std::string title(reinterpret_cast<const char*>(name.value), name.nitems);
  XFree(name.value);
  return title;
}

}  // namespace

std::vector<XWindow> windows_titled(const std::string& title) {
  std::vector<XWindow> found;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return found;
  Window root_return = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count) != 0) {
    for (unsigned i = 0; i < count; ++i) {
      const std::string text = window_title(display, children[i]);
      XWindowAttributes attributes{};
      XGetWindowAttributes(display, children[i], &attributes);
      // IsViewable needs the window and its ancestors mapped, so a window that exists but isn't
      // shown yet doesn't count.
      if (text == title && attributes.map_state == IsViewable) {
        found.push_back({children[i], attributes.width, attributes.height});
      }
    }
    XFree(children);
  }
  XCloseDisplay(display);
  return found;
}

std::vector<XWindow> wait_for_window(const std::string& title, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<XWindow> found;
  // The search runs before the clock is read, so even a zero timeout looks once.
  while ((found = windows_titled(title)).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return found;
}

bool press_chord(const std::vector<std::string>& keys) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  std::vector<KeyCode> codes;
  for (const auto& key : keys) {
    const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(key.c_str()));
    // Every key is resolved before one is pressed, so an unknown name returns with no key held
    // down.
    if (code == 0) {
      XCloseDisplay(display);
      return false;
    }
    codes.push_back(code);
  }
  for (const KeyCode code : codes) XTestFakeKeyEvent(display, code, True, CurrentTime);
  // Releases run in reverse: Control_L, o goes down in that order, then o comes up before
  // Control_L.
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(display, *it, False, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}

}  // namespace corvexa::testing
