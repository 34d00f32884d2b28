/*
 * Exercises the registry that carries signals from the rest of the kernel into running turns.
 * Setting up a channel files it under an agent and session pair and gives the turn a lease, whose
 * receiver it reads; senders name the same pair and never hold the channel themselves. Ending a
 * lease takes its entry out, unless a newer turn has taken the place or a sweep has already
 * removed it. The tests play sender and turn on one thread, so they are free of timing.
 */
#include "kernel/sessions/injection_channels.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "support/log_capture.h"

namespace corvexa::kernel::sessions {
namespace {

using namespace std::chrono_literals;
using runtime::turn::RadurLoopSignal;
using types::RadurId;
using types::SessionId;

// The text of the user message the turn takes next; empty when none.
std::string take_text(InjectionLease& lease) {
  // Taking does not wait. The result also holds a lock, which is released when this helper returns
  // with its own copy of the text.
  auto taken = lease.receiver()->try_take();
  if (!taken.signal) return {};
  const auto* message = std::get_if<RadurLoopSignal::UserMessage>(&taken.signal->value);
  // The marker keeps a signal of another kind from looking like an empty channel.
  return message != nullptr ? message->text : std::string("<other signal>");
}

TEST(InjectionChannels, AMessageReachesTheRunningTurnOfThatSessionOnly) {
  testing::LogCapture capture;
  InjectionChannels channels;
  const RadurId radur = RadurId::random();
  const SessionId first = SessionId::random();
  const SessionId second = SessionId::random();
  InjectionLease a = channels.setup(radur, first);
  InjectionLease b = channels.setup(radur, second);

  EXPECT_EQ(channels.inject_user_message(radur, first, "also check the logs"), true);
  EXPECT_EQ(take_text(a), "also check the logs");
  EXPECT_EQ(take_text(b), "");  // no broadcast into the agent's other sessions
  // Both halves of the pair must match: a known session under another agent's id finds no turn.
  // That is answered with false, not with an error.
  EXPECT_EQ(channels.inject_user_message(RadurId::random(), first, "x"), false);
  EXPECT_NE(capture.text().find("Mid-turn message injected radur_id=" + radur.to_string() +
                                " session_id=" + first.to_string()),
            std::string::npos);
}

// An injection has three outcomes: true when queued, false when no turn runs, and an error when
// the channel is full, which tells the sender that a later try may succeed.
TEST(InjectionChannels, ANinthSignalIsRefusedAsBackpressureUntilTheTurnDrainsOne) {
  testing::LogCapture capture;
  InjectionChannels channels;
  const RadurId radur = RadurId::random();
  const SessionId session = SessionId::random();
  InjectionLease lease = channels.setup(radur, session);
  for (std::size_t i = 0; i < runtime::turn::kTurnSignalCapacity; ++i)
    ASSERT_EQ(channels.inject_user_message(radur, session, "m" + std::to_string(i)), true);

  auto refused = channels.inject_user_message(radur, session, "one too many");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "Backpressure: all 1 injection channel(s) for agent " + radur.to_string() +
                                           " are full; retry shortly");
  EXPECT_EQ(capture.count("Injection channel full — applying backpressure"), 1u);

  // Signals come out in the order they went in, and taking the oldest frees the one place that the
  // next injection needs.
  EXPECT_EQ(take_text(lease), "m0");
  EXPECT_EQ(channels.inject_user_message(radur, session, "now it fits"), true);
}

TEST(InjectionChannels, AfterTheTurnEndsAnInjectionFindsNoTurn) {
  InjectionChannels channels;
  const RadurId radur = RadurId::random();
  const SessionId session = SessionId::random();
  {
    // The inner scope stands for the length of a turn: leaving it destroys the lease, and that
    // alone removes the entry, with no call to end.
    InjectionLease lease = channels.setup(radur, session);
    EXPECT_EQ(channels.size(), 1u);
  }
  EXPECT_EQ(channels.size(), 0u);
  EXPECT_EQ(channels.inject_user_message(radur, session, "too late"), false);
  EXPECT_EQ(channels.offer(radur, session, RadurLoopSignal{RadurLoopSignal::TaskCompletion{"done"}}),
            SignalDelivery::NoTurn);
}

// Both leases share one agent and session, so removal by that pair alone would let the older
// turn's end cut off the newer turn. Their differing generations tell them apart.
TEST(InjectionChannels, TheEndOfAReplacedTurnLeavesTheNewerTurnsChannelInPlace) {
  InjectionChannels channels;
  const RadurId radur = RadurId::random();
  const SessionId session = SessionId::random();
  InjectionLease older = channels.setup(radur, session);
  InjectionLease newer = channels.setup(radur, session);
  EXPECT_NE(older.generation(), newer.generation());

  // The older turn's channel lost its sender when it was replaced.
  EXPECT_TRUE(older.receiver()->wait_for(1s, {}).closed);
  // Ending the older lease must leave the count at one, as the entry under the pair now belongs to
  // the newer turn.
  older.end();
  EXPECT_EQ(channels.size(), 1u);
  EXPECT_EQ(channels.inject_user_message(radur, session, "for the newer turn"), true);
  EXPECT_EQ(take_text(newer), "for the newer turn");
}

TEST(InjectionChannels, OtherSignalKindsAndTheSweepOfRemovedAgents) {
  InjectionChannels channels;
  const RadurId kept = RadurId::random();
  const RadurId removed = RadurId::random();
  const SessionId session = SessionId::random();
  InjectionLease kept_lease = channels.setup(kept, session);
  InjectionLease removed_lease = channels.setup(removed, session);

  RadurLoopSignal::ApprovalResolution decision;
  decision.tool_use_id = "call_1";
  decision.decision = "approved";
  EXPECT_EQ(channels.offer(kept, session, RadurLoopSignal{decision}), SignalDelivery::Delivered);
  auto taken = kept_lease.receiver()->try_take();
  ASSERT_TRUE(taken.signal.has_value());
  EXPECT_EQ(std::get<RadurLoopSignal::ApprovalResolution>(taken.signal->value).tool_use_id, "call_1");
  // The lock taken along with the signal is let go here, before the further calls on the channels;
  // otherwise it would be held until the test ends.
  taken.lock = {};

  // The predicate names the agents to keep, and the answer is the number of channels removed.
  EXPECT_EQ(channels.retain_radurs([&kept](const RadurId& id) { return id == kept; }), 1u);
  EXPECT_EQ(channels.inject_user_message(removed, session, "gone"), false);
  EXPECT_EQ(channels.inject_user_message(kept, session, "still here"), true);
  removed_lease.end();  // its entry is already gone: nothing else is removed
  EXPECT_EQ(channels.size(), 1u);
}

}  // namespace
}  // namespace corvexa::kernel::sessions
