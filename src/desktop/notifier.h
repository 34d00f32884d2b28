#pragma once

// Desktop notifications: a title and a body shown by the desktop's
// notification service. The program talks to it only through Notifier, so
// that the code that decides what to tell the user runs, and is tested,
// where no such service exists.
//
// Implementations are safe to call from any thread.

#include <expected>
#include <memory>
#include <string>

namespace corvexa::desktop {

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Blocking (briefly). Shows one notification; the service's error text
  // when it cannot.
  virtual std::expected<void, std::string> show(const std::string& title, const std::string& body) = 0;
};

// The freedesktop notification service on the session bus
// (org.freedesktop.Notifications). A missing bus or service is an error of
// show(), not of this call.
std::shared_ptr<Notifier> make_session_bus_notifier();

}  // namespace corvexa::desktop
