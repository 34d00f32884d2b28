#pragma once

// Tells the user about three kinds of kernel event even while the window is
// hidden: an agent crashed, the kernel is stopping, a spending quota stopped
// an agent. The forwarder listens to every event of the embedded kernel's
// bus and shows those as desktop notifications; every other event is
// ignored.

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "core/broadcast.h"
#include "kernel/events/event_bus.h"
#include "types/event/kernel_event.h"

namespace corvexa::api {
class ServerKernel;
}

namespace corvexa::desktop {

class Notifier;

// The name the forwarder's lost events are counted under on the bus.
inline constexpr std::string_view kNotificationConsumer = "desktop_notifications";

struct DesktopNotification {
  std::string title;
  std::string body;
  friend bool operator==(const DesktopNotification&, const DesktopNotification&) = default;
};

// The notification an event gives, or none for the events not worth one.
std::optional<DesktopNotification> notification_for(const types::Event& event);

// Blocking: shows the notification of each event `receiver` yields until the
// bus closes or `stop` fires. Events the receiver fell behind on are counted
// on `bus` and produce nothing; a notification that cannot be shown is
// logged and lost alone.
void forward_kernel_events(kernel::EventBus& bus, core::BroadcastReceiver<kernel::SharedEvent> receiver,
                           Notifier& notifier, std::stop_token stop);

// Starts forward_kernel_events for `kernel` on a thread of its own (which
// holds the kernel and the notifier until it ends); an empty thread when
// the kernel has no bus.
std::jthread start_kernel_notifications(std::shared_ptr<api::ServerKernel> kernel, std::shared_ptr<Notifier> notifier,
                                        std::stop_token server_stop);

}  // namespace corvexa::desktop
