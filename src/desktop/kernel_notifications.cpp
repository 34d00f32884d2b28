/*
 * Turns kernel events into desktop notifications on a background thread.
 * start_kernel_notifications subscribes to the bus and starts the thread, forward_kernel_events
 * takes events one by one, and notification_for decides whether an event gives a notification and
 * with what text. That decision uses the event alone, so it can be exercised without a bus or a
 * notifier.
 */
#include "desktop/kernel_notifications.h"

#include <fmt/format.h>

#include "api/server/server_kernel.h"
#include "core/log.h"
#include "desktop/notifier.h"

namespace corvexa::desktop {

namespace {

using core::log::Level;

// Merges several lambdas into one visitor. The using line brings each base's call operator into
// one overload set; without it the call would be ambiguous.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::optional<DesktopNotification> notification_for(const types::Event& event) {
  using Lifecycle = types::LifecyclePayload;
  using System = types::SystemPayload;
  // The last lambda takes any payload, but the two typed ones win for their own types because a
  // non-template is preferred on an equal match. A new payload type therefore compiles and stays
  // silent until it gets a lambda here.
  return std::visit(
      Overloaded{
          [](const Lifecycle& life) -> std::optional<DesktopNotification> {
            if (life.kind != Lifecycle::Kind::Crashed) return std::nullopt;
            return DesktopNotification{"Radur Crashed",
                                       fmt::format("Radur {} crashed: {}", life.radur_id.to_string(), life.error)};
          },
          [](const System& system) -> std::optional<DesktopNotification> {
            if (system.kind == System::Kind::KernelStopping) {
              return DesktopNotification{"Kernel Stopping", "Radur Ostrel kernel is shutting down"};
            }
            if (system.kind == System::Kind::QuotaEnforced) {
              // Amounts have four decimals: 1.5 spent of 1 reads "$1.5000 / $1.0000".
              return DesktopNotification{"Quota Enforced",
                                         fmt::format("Radur {} quota hit: ${:.4f} / ${:.4f}",
                                                     system.radur_id.to_string(), system.spent, system.limit)};
            }
            return std::nullopt;
          },
          [](const auto&) -> std::optional<DesktopNotification> { return std::nullopt; },
      },
      event.payload);
}

void forward_kernel_events(kernel::EventBus& bus, core::BroadcastReceiver<kernel::SharedEvent> receiver,
                           Notifier& notifier, std::stop_token stop) {
  while (auto event = bus.recv_counting_lag(receiver, kNotificationConsumer, stop)) {
    const auto notification = notification_for(**event);
    if (!notification) continue;
    if (auto shown = notifier.show(notification->title, notification->body); !shown) {
      core::log::event(Level::Warn, "Failed to send desktop notification: " + shown.error());
    }
  }
  core::log::event(Level::Info, "Event bus closed, stopping notification listener");
}

std::jthread start_kernel_notifications(std::shared_ptr<api::ServerKernel> kernel, std::shared_ptr<Notifier> notifier,
                                        std::stop_token server_stop) {
  kernel::EventBus* bus = kernel ? kernel->event_bus() : nullptr;
  if (bus == nullptr || !notifier) return {};
  // Subscribed here, so that no event published after the start is missed.
  auto receiver = bus->subscribe_all();
  // The captured kernel pointer keeps the kernel alive while the thread uses the raw bus pointer
  // taken from it. The lambda is mutable because the receiver is moved out of it.
  return std::jthread([kernel = std::move(kernel), notifier = std::move(notifier), bus, server_stop,
                       receiver = std::move(receiver)](std::stop_token own) mutable {
    // The loop takes one token, so both stop requests feed this source. A request made before the
    // callbacks exist still counts, since a stop_callback then runs at once. The source is
    // declared first so that it outlives both callbacks.
    std::stop_source either;
    std::stop_callback on_own(own, [&] { either.request_stop(); });
    std::stop_callback on_server(server_stop, [&] { either.request_stop(); });
    forward_kernel_events(*bus, std::move(receiver), *notifier, either.get_token());
  });
}

}  // namespace corvexa::desktop
