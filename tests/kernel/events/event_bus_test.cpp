/*
 * These tests cover the kernel's event bus and the debug text of event payloads. Publishing puts
 * an event into a bounded history and, if it is a broadcast, into a channel from which subscribers
 * read at their own pace. A numbered status on each test event shows which ones survived. A
 * receiver has to subscribe before the events it is to see are published.
 */
#include "kernel/events/event_bus.h"

#include <gtest/gtest.h>

namespace corvexa::kernel {
namespace {

types::Event health(std::string status, types::EventTarget target = types::EventTarget::broadcast()) {
  types::SystemPayload p;
  p.kind = types::SystemPayload::Kind::HealthCheck;
  p.status = std::move(status);
  return types::Event::make(types::RadurId::random(), std::move(target), p);
}

std::string status_of(const types::Event& event) { return std::get<types::SystemPayload>(event.payload).status; }

// Events 0 to 1199 are published and the snapshot returns the latest 500, which makes 1199 the
// first and 700 the last.
TEST(EventBusTest, HistoryIsBoundedAndNewestFirst) {
  EventBus bus;
  for (int i = 0; i < 1200; ++i) bus.publish_sync(health(std::to_string(i)));
  const auto history = bus.history();
  ASSERT_EQ(history.size(), kEventHistorySnapshot);
  EXPECT_EQ(status_of(history.front()), "1199");
  EXPECT_EQ(status_of(history.back()), "700");
}

// The addressed event is published first, so it would also be received first if it reached the
// channel.
TEST(EventBusTest, AgentAddressedEventsReachOnlyTheHistory) {
  EventBus bus;
  auto receiver = bus.subscribe_all();
  bus.publish_sync(health("private", types::EventTarget::to_radur(types::RadurId::random())));
  bus.publish_sync(health("public"));
  const auto got = bus.recv_counting_lag(receiver, "test");
  ASSERT_TRUE(got);
  EXPECT_EQ(status_of(**got), "public");
  EXPECT_EQ(bus.history().size(), 2u);
}

// With 904 events more than the channel holds, numbers 0 to 903 are overwritten before the first
// read. They are added to the drop count, and that same call goes on to return number 904 instead
// of an error.
TEST(EventBusTest, LaggingReceiverIsCountedAndCarriesOn) {
  EventBus bus;
  auto receiver = bus.subscribe_all();
  for (std::size_t i = 0; i < kEventChannelCapacity + 904; ++i) bus.publish_sync(health(std::to_string(i)));
  const auto got = bus.recv_counting_lag(receiver, "test");
  ASSERT_TRUE(got);
  EXPECT_EQ(bus.total_dropped(), 904u);
  EXPECT_EQ(status_of(**got), "904");
}

// Quotes inside texts are escaped, unset fields show as None, whole numbers keep a ".0", and very
// small or very large ones switch to an exponent, as 0.00001 does to 1e-5.
TEST(EventDebugTextTest, SystemPayloadsRenderTheirFields) {
  types::SystemPayload posted;
  posted.kind = types::SystemPayload::Kind::TaskPosted;
  posted.task_id = "t";
  posted.title = "a\"b";
  EXPECT_EQ(types::system_payload_debug_text(posted),
            R"(TaskPosted { task_id: "t", title: "a\"b", assigned_to: None, created_by: None })");
  types::SystemPayload enforced;
  enforced.kind = types::SystemPayload::Kind::QuotaEnforced;
  enforced.spent = 5.0;
  enforced.limit = 0.00001;
  const std::string text = types::system_payload_debug_text(enforced);
  EXPECT_NE(text.find("spent: 5.0, limit: 1e-5 }"), std::string::npos) << text;
  EXPECT_EQ(types::debug_float(1e16, false), "1e16");
  EXPECT_EQ(types::debug_float(85, true), "85.0");
  types::NetworkPayload discovery;
  discovery.kind = types::NetworkPayload::Kind::DiscoveryResult;
  discovery.service = "s";
  EXPECT_EQ(types::network_payload_debug_text(discovery), R"(DiscoveryResult { service: "s", providers: [] })");
}

}  // namespace
}  // namespace corvexa::kernel
