#include "kernel/sessions/session_stream_hub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kernel/sessions/session_lifecycle_bus.h"

namespace corvexa::kernel::sessions {
namespace {

using llm::StreamEvent;
using types::SessionId;

StreamEvent text(std::string t) { return StreamEvent{StreamEvent::TextDelta{std::move(t)}}; }

std::string text_of(const StreamEvent& event) { return std::get<StreamEvent::TextDelta>(event.value).text; }

// Every event a receiver gets until the stream ends.
std::vector<std::string> read_all(llm::StreamReceiver& receiver) {
  std::vector<std::string> got;
  while (auto event = receiver.receive()) got.push_back(text_of(*event));
  return got;
}

std::vector<std::string> read_held(core::BroadcastReceiver<StreamEvent>& receiver) {
  std::vector<std::string> got;
  while (auto event = receiver.try_receive()) got.push_back(text_of(*event));
  return got;
}

struct HubTest : ::testing::Test {
  core::ShutdownSignal signal;
  supervisor::Supervisor supervisor{signal};
  SessionStreamHub hub{supervisor};
  SessionId session = SessionId::random();

  // Runs a turn that sends `texts` and ends.
  static void run_turn(StreamFanout& fanout, const std::vector<std::string>& texts) {
    for (const auto& t : texts) ASSERT_TRUE(fanout.sink.send(text(t)).has_value());
    fanout.sink.reset();
  }
};

TEST_F(HubTest, SubscribersAndTheOriginatorSeeTheWholeTurnInOrderAndTheIdleEntryGoes) {
  SessionSubscription first = hub.subscribe(session);
  SessionSubscription second = hub.subscribe(session);
  StreamFanout fanout = hub.install_stream_fanout(session);
  const std::vector<std::string> texts{"a", "b", "c"};
  run_turn(fanout, texts);
  EXPECT_EQ(read_all(fanout.originator), texts);  // ends once the fan-out let go
  EXPECT_EQ(read_held(first.receiver()), texts);
  EXPECT_EQ(read_held(second.receiver()), texts);

  EXPECT_EQ(hub.session_count(), 1u);
  first.reset();
  EXPECT_EQ(hub.session_count(), 1u);
  second.reset();
  EXPECT_EQ(hub.session_count(), 0u);  // no subscriber, no running turn
}

TEST_F(HubTest, ATurnWithoutSubscribersStillReachesItsOriginatorAndLeavesNoEntry) {
  StreamFanout fanout = hub.install_stream_fanout(session);
  run_turn(fanout, {"x", "y"});
  EXPECT_EQ(read_all(fanout.originator), (std::vector<std::string>{"x", "y"}));
  supervisor.stop_all();
  EXPECT_EQ(hub.session_count(), 0u);
}

TEST_F(HubTest, ALateSubscriberGetsOnlyWhatFollowsAndADetachedOneDoesNotEndTheEntryOfARunningTurn) {
  StreamFanout fanout = hub.install_stream_fanout(session);
  ASSERT_TRUE(fanout.sink.send(text("before")).has_value());
  ASSERT_EQ(text_of(*fanout.originator.receive()), "before");  // broadcast already done
  SessionSubscription late = hub.subscribe(session);
  ASSERT_TRUE(fanout.sink.send(text("after")).has_value());
  ASSERT_EQ(text_of(*fanout.originator.receive()), "after");
  EXPECT_EQ(read_held(late.receiver()), std::vector<std::string>{"after"});

  late.reset();
  EXPECT_EQ(hub.session_count(), 1u);  // the turn still runs
  SessionSubscription again = hub.subscribe(session);
  ASSERT_TRUE(fanout.sink.send(text("later")).has_value());
  fanout.sink.reset();
  EXPECT_EQ(read_all(fanout.originator), std::vector<std::string>{"later"});
  EXPECT_EQ(read_held(again.receiver()), std::vector<std::string>{"later"});
}

TEST_F(HubTest, AStalledOriginatorLosesOnlyItsOwnOverflowAndDoesNotHoldUpTheTurn) {
  SessionSubscription watcher = hub.subscribe(session);
  StreamFanout fanout = hub.install_stream_fanout(session);
  const std::size_t total = kOriginatorStreamCapacity + 40;
  std::vector<std::string> seen;
  std::atomic<std::size_t> read_count{0};
  std::atomic<bool> reader_done{false};
  std::thread reader([&] {
    while (seen.size() < total) {
      auto event = watcher.receiver().receive();
      if (!event) break;  // lagged or closed: the checks below fail
      seen.push_back(text_of(*event));
      ++read_count;
    }
    reader_done = true;
  });
  // Nobody reads the originator meanwhile: the sends below would block
  // forever if the fan-out waited for it. The watcher is kept within its
  // ring so that it never lags, however the threads are scheduled.
  for (std::size_t i = 0; i < total; ++i) {
    while (!reader_done && i >= read_count.load() + kSessionBroadcastCapacity / 2) std::this_thread::yield();
    ASSERT_TRUE(fanout.sink.send(text(std::to_string(i))).has_value());
  }
  fanout.sink.reset();
  reader.join();
  ASSERT_EQ(seen.size(), total);
  EXPECT_EQ(seen.back(), std::to_string(total - 1));
  // The fan-out may still be forwarding while the originator is drained, so
  // a few late events can slip in; what matters is that it kept a full buffer
  // and lost the rest instead of holding up the turn.
  const auto kept = read_all(fanout.originator).size();
  EXPECT_GE(kept, kOriginatorStreamCapacity);
  EXPECT_LT(kept, total);
}

TEST_F(HubTest, AnOriginatorThatLeavesAtOnceDoesNotEndTheTurnForSubscribers) {
  SessionSubscription watcher = hub.subscribe(session);
  StreamFanout fanout = hub.install_stream_fanout(session);
  fanout.originator = {};
  run_turn(fanout, {"1", "2", "3"});
  supervisor.stop_all();  // the fan-out has ended
  EXPECT_EQ(read_held(watcher.receiver()), (std::vector<std::string>{"1", "2", "3"}));
}

TEST(SessionLifecycleBus, EachSubscriberGetsItsCopyAndNothingIsKeptForLaterOnes) {
  SessionLifecycleBus bus;
  const auto radur = types::RadurId::random();
  const auto session = SessionId::random();
  bus.publish({SessionLifecycleEvent::TurnStarted{radur, session}});  // nobody listens: dropped
  auto a = bus.subscribe();
  auto b = bus.subscribe();
  const SessionLifecycleEvent failed{SessionLifecycleEvent::TurnFailed{radur, session, "Internal error: boom"}};
  bus.publish(failed);
  bus.publish({SessionLifecycleEvent::RadurTerminated{radur, termination_reason("helper")}});
  EXPECT_EQ(a.try_receive().value(), failed);
  EXPECT_EQ(b.try_receive().value(), failed);
  const auto terminated = a.try_receive().value();
  EXPECT_EQ(std::get<SessionLifecycleEvent::RadurTerminated>(terminated.value).reason, "kill_radur(name=helper)");
  EXPECT_EQ(terminated.radur_id(), radur);

  auto late = bus.subscribe();
  EXPECT_FALSE(late.try_receive().has_value());
  for (std::size_t i = 0; i < kLifecycleBusCapacity + 3; ++i)
    bus.publish({SessionLifecycleEvent::Created{radur, session}});
  auto lag = late.try_receive();
  ASSERT_FALSE(lag.has_value());
  EXPECT_EQ(lag.error().missed, 3u);
}

}  // namespace
}  // namespace corvexa::kernel::sessions
