/*
 * Sends values through one broadcast channel and checks what each receiver reads, depending on
 * when it subscribed and how far it fell behind. A read that yields no value carries an error kind
 * instead. Between them the cases bring about Empty, Lagged, Closed and Stopped, the last two
 * through the waiting receive.
 */
#include "core/broadcast.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace corvexa::core {
namespace {

using Kind = BroadcastRecvError::Kind;

// Stops at the first error of whatever kind and drops it, so a test that wants to see Lagged or
// Empty must call try_receive itself.
std::vector<int> drain(BroadcastReceiver<int>& receiver) {
  std::vector<int> got;
  while (auto value = receiver.try_receive()) got.push_back(*value);
  return got;
}

TEST(Broadcast, EveryReceiverGetsEveryLaterValueInOrder) {
  BroadcastSender<int> sender(8);
  auto early = sender.subscribe();
  sender.send(1);
  auto late = sender.subscribe();
  EXPECT_EQ(sender.send(2), 2u);
  sender.send(3);
  EXPECT_EQ(drain(early), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(drain(late), (std::vector<int>{2, 3}));
  EXPECT_EQ(late.try_receive().error().kind, Kind::Empty);
}

TEST(Broadcast, ASendWithNoReceiverIsDroppedAndNotKept) {
  BroadcastSender<int> sender(8);
  EXPECT_EQ(sender.send(1), 0u);
  auto receiver = sender.subscribe();
  EXPECT_EQ(receiver.try_receive().error().kind, Kind::Empty);
}

TEST(Broadcast, ALaggingReceiverLearnsHowManyItMissedAndGoesOnWithTheOldestHeld) {
  BroadcastSender<int> sender(4);
  auto slow = sender.subscribe();
  for (int i = 1; i <= 7; ++i) sender.send(i);
  // With room for 4, sending 1 to 7 pushes out 1, 2 and 3, hence 3 missed. This read only reports
  // the gap; the next one yields 4.
  auto lag = slow.try_receive();
  ASSERT_FALSE(lag.has_value());
  EXPECT_EQ(lag.error().kind, Kind::Lagged);
  EXPECT_EQ(lag.error().missed, 3u);
  EXPECT_EQ(drain(slow), (std::vector<int>{4, 5, 6, 7}));
}

TEST(Broadcast, ReceiversSeeTheEndOnlyAfterReadingWhatIsHeld) {
  auto sender = std::make_unique<BroadcastSender<std::string>>(4);
  auto copy = std::make_unique<BroadcastSender<std::string>>(*sender);
  auto receiver = sender->subscribe();
  sender->send("last");
  sender.reset();
  EXPECT_EQ(receiver.try_receive().value(), "last");
  EXPECT_EQ(receiver.try_receive().error().kind, Kind::Empty);  // a copy still lives
  copy.reset();
  EXPECT_EQ(receiver.receive().error().kind, Kind::Closed);
}

TEST(Broadcast, AWaitingReceiveWakesForAValueOrForItsStopToken) {
  BroadcastSender<int> sender(4);
  auto receiver = sender.subscribe();
  std::jthread producer([&sender] { sender.send(42); });
  EXPECT_EQ(receiver.receive().value(), 42);

  std::stop_source stop;
  std::jthread stopper([&stop] { stop.request_stop(); });
  // The only value is already read and the sender still lives, so nothing but the token can end
  // this wait.
  EXPECT_EQ(receiver.receive(stop.get_token()).error().kind, Kind::Stopped);
}

}  // namespace
}  // namespace corvexa::core
