#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "kernel/send/running_turns.h"
#include "kernel/send/turn_locks.h"

namespace corvexa::kernel {
namespace {

using namespace std::chrono_literals;

TEST(TicketMutexTest, ServesWaitersInArrivalOrder) {
  TicketMutex lock;
  ASSERT_TRUE(lock.lock());
  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::jthread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&, i] {
      ASSERT_TRUE(lock.lock());
      {
        std::lock_guard g(order_mutex);
        order.push_back(i);
      }
      lock.unlock();
    });
    // Each waiter takes its ticket before the next one starts.
    while (lock.queued() < static_cast<std::uint64_t>(i + 2)) std::this_thread::yield();
  }
  lock.unlock();
  waiters.clear();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(TicketMutexTest, AStoppedWaiterDoesNotHoldBackTheNext) {
  TicketMutex lock;
  ASSERT_TRUE(lock.lock());
  std::stop_source give_up;
  std::jthread quitter([&] { EXPECT_FALSE(lock.lock(give_up.get_token())); });
  while (lock.queued() < 2) std::this_thread::yield();
  std::atomic<bool> got{false};
  std::jthread next([&] {
    lock.lock();
    got = true;
    lock.unlock();
  });
  while (lock.queued() < 3) std::this_thread::yield();
  give_up.request_stop();
  quitter.join();
  lock.unlock();
  next.join();
  EXPECT_TRUE(got);
}

TEST(TurnLockScopeTest, Table) {
  const auto current = types::SessionId::random();
  const auto other = types::SessionId::random();
  EXPECT_EQ(turn_lock_scope(current, std::nullopt), TurnLockScope::Radur);
  EXPECT_EQ(turn_lock_scope(current, current), TurnLockScope::Radur);
  EXPECT_EQ(turn_lock_scope(current, other), TurnLockScope::Session);
  EXPECT_EQ(turn_lock_scope(std::nullopt, other), TurnLockScope::Session);
}

TEST(TurnLocksTest, AnAgentTurnAlsoHoldsItsSession) {
  TurnLocks locks;
  const auto radur = types::RadurId::random();
  const auto session = types::SessionId::random();
  auto held = locks.acquire(TurnLockScope::Radur, radur, session);
  ASSERT_TRUE(held);
  // A session-scoped turn on the same session waits for the agent's turn.
  std::stop_source give_up;
  std::jthread other([&] { EXPECT_FALSE(locks.acquire(TurnLockScope::Session, radur, session, give_up.get_token())); });
  std::this_thread::sleep_for(20ms);
  give_up.request_stop();
  other.join();
  held.reset();
  EXPECT_TRUE(locks.acquire(TurnLockScope::Session, radur, session));
}

TEST(ReentrancyTest, RefusesOnlyAHeldLockOfTheScope) {
  const auto a = types::RadurId::random();
  const auto s = types::SessionId::random();
  EXPECT_FALSE(reentrancy_refusal(TurnLockScope::Radur, a, std::nullopt, {}, {}));
  auto refused = reentrancy_refusal(TurnLockScope::Radur, a, std::nullopt, {a.to_string()}, {});
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find("[" + a.to_string() + " -> " + a.to_string() + "]"), std::string::npos);
  EXPECT_FALSE(reentrancy_refusal(TurnLockScope::Session, a, s, {a.to_string()}, {}));
  auto keyed = reentrancy_refusal(TurnLockScope::Session, a, s, {}, {s.to_string()});
  ASSERT_TRUE(keyed);
  EXPECT_NE(keyed->find("conversation_key"), std::string::npos);
}

TEST(RunningTurnsTest, AFinishingTurnRemovesOnlyItsOwnEntry) {
  RunningTurns turns;
  const auto key = RunningTurns::key_of(types::RadurId::random(), types::SessionId::random());
  runtime::turn::SessionInterrupt first_interrupt;
  EXPECT_FALSE(turns.insert(key, {"turn-1", {}, first_interrupt, {}}));
  auto older = turns.insert(key, {"turn-2", {}, {}, {}});
  ASSERT_TRUE(older);
  EXPECT_EQ(older->turn_id, "turn-1");
  EXPECT_FALSE(turns.remove_own(key, "turn-1"));
  EXPECT_EQ(turns.turn_id(key), "turn-2");
  EXPECT_TRUE(turns.remove_own(key, "turn-2"));
  EXPECT_EQ(turns.size(), 0u);
}

}  // namespace
}  // namespace corvexa::kernel
