/*
 * Tests the step from kernel events to desktop notifications, first as a pure mapping and then as
 * a running forwarder. The mapping yields a title and body for a few event kinds and nothing for
 * the rest. The forwarder takes events from a bus subscription on its own thread and hands the
 * resulting notifications to a notifier, here a fake that fails every time, until it is asked to
 * stop.
 */
#include "desktop/kernel_notifications.h"

#include <thread>

#include <gtest/gtest.h>

#include "desktop_fakes.h"

namespace corvexa::desktop {
namespace {

// Wraps a payload with a random source and a broadcast target, neither of which the expected texts
// contain.
types::Event event_of(types::EventPayload payload) {
  return types::Event::make(types::RadurId::random(), types::EventTarget::broadcast(), std::move(payload));
}

TEST(KernelNotifications, OnlyCrashesStopsAndEnforcedQuotasAreShown) {
  // A fixed id, so the message can be compared literally.
  const auto radur = types::RadurId::parse("6f1c2a4e-8b3d-4c5e-9f70-112233445566").value();
  types::LifecyclePayload crashed{types::LifecyclePayload::Kind::Crashed, radur, "", "", "out of memory"};
  EXPECT_EQ(notification_for(event_of(crashed)),
            (DesktopNotification{"Radur Crashed", "Radur 6f1c2a4e-8b3d-4c5e-9f70-112233445566 crashed: out of memory"}));
  types::SystemPayload stopping;
  stopping.kind = types::SystemPayload::Kind::KernelStopping;
  EXPECT_EQ(notification_for(event_of(stopping)),
            (DesktopNotification{"Kernel Stopping", "Radur Ostrel kernel is shutting down"}));
  types::SystemPayload quota;
  quota.kind = types::SystemPayload::Kind::QuotaEnforced;
  quota.radur_id = radur;
  // Amounts are shown with four decimals: 0.123456 is rounded to 0.1235 and 10 is padded to
  // 10.0000.
  quota.spent = 0.123456;
  quota.limit = 10;
  EXPECT_EQ(notification_for(event_of(quota))->body,
            "Radur 6f1c2a4e-8b3d-4c5e-9f70-112233445566 quota hit: $0.1235 / $10.0000");

  types::SystemPayload started;
  started.kind = types::SystemPayload::Kind::KernelStarted;
  types::SystemPayload warning;
  warning.kind = types::SystemPayload::Kind::QuotaWarning;
  types::LifecyclePayload terminated{types::LifecyclePayload::Kind::Terminated, radur, "", "done", ""};
  for (const types::EventPayload& quiet :
       {types::EventPayload(started), types::EventPayload(warning), types::EventPayload(terminated),
        types::EventPayload(types::MessagePayload{})}) {
    // An empty result means that no notification is shown; a quota warning stays quiet, unlike an
    // enforced quota.
    EXPECT_FALSE(notification_for(event_of(quiet)));
  }
}

TEST(KernelNotifications, AFailedNotificationOrAFallBehindLosesOnlyWhatItMust) {
  kernel::EventBus bus;
  FakeNotifier notifier;
  notifier.failing = true;
  types::LifecyclePayload crashed{types::LifecyclePayload::Kind::Crashed, types::RadurId::random(), "", "", "x"};
  // Subscribed before publishing, and read only once all events are out. That makes the loss
  // exact: capacity + 10 events go in, and the first ten are pushed out.
  auto receiver = bus.subscribe_all();
  // More than the channel holds: the oldest are dropped for this receiver.
  for (std::size_t i = 0; i < kernel::kEventChannelCapacity + 10; ++i) bus.publish_sync(event_of(crashed));
  std::stop_source stop;
  // The receiver moves into the thread, while the bus and notifier are borrowed by reference, so
  // the thread has to be joined before they are destroyed.
  std::thread forwarder([&] { forward_kernel_events(bus, std::move(receiver), notifier, stop.get_token()); });
  while (notifier.shown().size() < kernel::kEventChannelCapacity) std::this_thread::yield();
  // Requested only after the full count has arrived, so the stop cannot cut off events still in
  // the queue.
  stop.request_stop();
  forwarder.join();
  // Every queued event was tried although each one failed; the dropped ten
  // are counted on the bus.
  EXPECT_EQ(notifier.shown().size(), kernel::kEventChannelCapacity);
  EXPECT_EQ(bus.total_dropped(), 10u);
}

}  // namespace
}  // namespace corvexa::desktop
