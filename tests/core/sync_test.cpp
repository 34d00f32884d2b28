/*
 * Exercises a one-shot stop signal and a bounded queue between threads, mostly at the points where
 * one side has to wake the other. A channel is a sender end and a receiver end over shared state;
 * it ends for the receiver once the sender ends are gone and the queue is drained, and for senders
 * once the receiver closes or goes away. Several tests block without a time limit or for an hour,
 * so a lost wakeup shows as a hang rather than a failed check. The helper threads are jthreads,
 * which join on destruction, so they are declared after whatever they refer to.
 */
#include "core/sync.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace corvexa::core {
namespace {

using namespace std::chrono_literals;

TEST(ShutdownSignal, WaitRunsOutWhenNothingIsRequested) {
  ShutdownSignal signal;
  EXPECT_FALSE(signal.wait_for(1ms));
  EXPECT_FALSE(signal.stop_requested());
  EXPECT_FALSE(signal.token().stop_requested());
}

TEST(ShutdownSignal, RequestFromAnotherThreadEndsALongWait) {
  ShutdownSignal signal;
  // Taken before the request, to show that an earlier token sees a later stop.
  const std::stop_token token = signal.token();
  std::jthread requester([&signal] { signal.request(); });
  // Would sleep for an hour unless the request wakes it.
  EXPECT_TRUE(signal.wait_for(1h));
  EXPECT_TRUE(token.stop_requested());
}

TEST(ShutdownSignal, WaitAfterARequestReturnsAtOnce) {
  ShutdownSignal signal;
  signal.request();
  // Repeating the request must change nothing.
  signal.request();
  EXPECT_TRUE(signal.wait_for(1h));
  EXPECT_TRUE(signal.stop_requested());
}

TEST(BoundedChannel, DeliversInOrderAndEndsWhenEverySenderIsGone) {
  auto [tx, rx] = bounded_channel<int>(2);
  // Moving tx into the closure matters: a live sender left in the test body would keep the channel
  // open and the receive loop below would never end.
  std::jthread producer([tx = std::move(tx)]() mutable {
    auto copy = tx;  // a second producer end; both must go before the end shows
    // Fifty values through a queue of two force send to wait for room repeatedly. Both ends are
    // used by one thread in turn, so the order stays defined.
    for (int i = 0; i < 50; ++i) {
      ASSERT_TRUE((i % 2 == 0 ? tx : copy).send(i).has_value());
    }
  });
  std::vector<int> got;
  while (auto v = rx.receive()) got.push_back(*v);
  ASSERT_EQ(got.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], i);
  EXPECT_FALSE(rx.try_receive().has_value());
}

TEST(BoundedChannel, TrySendReportsFullAndClosed) {
  auto [tx, rx] = bounded_channel<std::string>(1);
  EXPECT_TRUE(tx.try_send("a").has_value());
  EXPECT_EQ(tx.try_send("b").error(), SendError::Full);
  EXPECT_EQ(rx.try_receive(), "a");
  EXPECT_TRUE(tx.try_send("c").has_value());
  rx.close();
  EXPECT_TRUE(tx.is_closed());
  EXPECT_EQ(tx.try_send("d").error(), SendError::Closed);
  EXPECT_EQ(tx.send("e").error(), SendError::Closed);
  // What was queued before the close can still be taken.
  EXPECT_EQ(rx.receive(), "c");
  EXPECT_FALSE(rx.try_receive().has_value());
}

TEST(BoundedChannel, ClosingTheReceiverWakesABlockedSender) {
  auto [tx, rx] = bounded_channel<int>(1);
  ASSERT_TRUE(tx.send(1).has_value());
  // Assigning an inert receiver drops the live one, which counts as closing it.
  std::jthread closer([rx = std::move(rx)]() mutable { rx = ChannelReceiver<int>(); });
  // Would wait forever for room unless the receiver's departure wakes it.
  EXPECT_EQ(tx.send(2).error(), SendError::Closed);
}

TEST(BoundedChannel, StopTokenEndsBlockedWaitsOnBothSides) {
  auto [tx, rx] = bounded_channel<int>(1);
  ASSERT_TRUE(tx.send(1).has_value());
  {
    std::stop_source stop;
    std::jthread stopper([&stop] { stop.request_stop(); });
    // The queue still holds 1, so this send can only wait until the stop ends it.
    EXPECT_EQ(tx.send(2, stop.get_token()).error(), SendError::Stopped);
  }
  // The stopped value 2 was never queued; taking 1 leaves the queue empty, so the next receive has
  // to wait.
  EXPECT_EQ(rx.receive(), 1);
  std::stop_source stop;
  std::jthread stopper([&stop] { stop.request_stop(); });
  EXPECT_FALSE(rx.receive(stop.get_token()).has_value());
  // A stop ends one wait and leaves the channel open.
  EXPECT_FALSE(tx.is_closed());
}

TEST(BoundedChannel, DefaultEndsAreInert) {
  ChannelSender<int> tx;
  EXPECT_EQ(tx.send(1).error(), SendError::Closed);
  EXPECT_TRUE(tx.is_closed());
  ChannelReceiver<int> rx;
  EXPECT_FALSE(rx.receive().has_value());
  auto [live_tx, live_rx] = bounded_channel<int>(0);  // capacity 0 holds one value
  EXPECT_TRUE(live_tx.try_send(7).has_value());
  EXPECT_EQ(live_tx.try_send(8).error(), SendError::Full);
  // Dropping the only sender ends the channel, but the queued 7 is still delivered first.
  live_tx.reset();
  EXPECT_EQ(live_rx.receive(), 7);
  EXPECT_FALSE(live_rx.receive().has_value());
}

}  // namespace
}  // namespace corvexa::core
