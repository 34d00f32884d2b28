/*
 * Supplies in-memory versions of the window and notifier interfaces, which record what they are
 * asked to do so that a test can compare it afterwards. The window keeps plain lists and a counter
 * without locking, while the notifier guards its list with a mutex because it may be called from a
 * forwarding thread while the test polls it.
 */
#pragma once

// Stand-ins for the window and the notification service in the desktop
// program's unit suites.

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/commands.h"
#include "desktop/notifier.h"

namespace corvexa::desktop {

class FakeWindow final : public WindowControl {
 public:
  void show_dashboard(const std::string& url) override { shown.push_back(url); }
  std::expected<void, std::string> open_externally(const std::string& target) override {
    opened.push_back(target);
    return {};
  }
  void request_exit() override { ++exits; }
  std::optional<std::string> choose_file(const std::string& title, const std::string& filter_name,
                                         const std::vector<std::string>& extensions) override {
    dialogs.push_back({title, filter_name, extensions});
    return chosen;
  }

  struct Dialog {
    std::string title;
    std::string filter;
    std::vector<std::string> extensions;
    friend bool operator==(const Dialog&, const Dialog&) = default;
  };
  std::vector<std::string> shown;
  std::vector<std::string> opened;
  std::vector<Dialog> dialogs;
  // Stays set after a dialog has answered, so later dialogs get the same file until the test
  // changes it; nullopt stands for no choice.
  std::optional<std::string> chosen;  // what the next dialog answers
  int exits = 0;
};

// Records every notification; fails each one while `failing` is set.
class FakeNotifier final : public Notifier {
 public:
  std::expected<void, std::string> show(const std::string& title, const std::string& body) override {
    std::lock_guard lock(mutex_);
    // Recorded before the failure check, so a failed attempt is counted as well.
    shown_.emplace_back(title, body);
    if (failing) return std::unexpected(std::string("no notification service"));
    return {};
  }
  std::vector<std::pair<std::string, std::string>> shown() const {
    std::lock_guard lock(mutex_);
    // Hands out a copy made under the lock, so the caller can go through it while more
    // notifications arrive.
    return shown_;
  }
  // Not covered by the mutex: set it before another thread starts calling show().
  bool failing = false;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> shown_;
};

}  // namespace corvexa::desktop
