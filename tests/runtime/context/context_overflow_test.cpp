// Overflow recovery: the escalating trims, pinned messages kept, long tool
// results shortened, and giving up when nothing helps.

#include "runtime/context/context_overflow.h"

#include <gtest/gtest.h>

#include "runtime/context/token_estimate.h"
#include "support/message_builders.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::context;
namespace {

using types::ContentBlock;
using types::Message;
using types::Role;

// The 200-character filler makes the messages nearly equal in size, so a share of the token
// estimate corresponds to about the same share of the messages.
std::vector<Message> numbered(std::size_t n) {
  std::vector<Message> out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(testing::plain_message(i % 2 ? Role::Assistant : Role::User,
                                         "message " + std::to_string(i) + " " + std::string(200, 'w')));
  }
  return out;
}

// Passes no system prompt and no tools, as the recovery calls below do, so windows derived from it
// match the usage that recovery works with.
std::uint64_t estimate(const std::vector<Message>& m) { return estimate_token_count(m, std::nullopt, {}); }

TEST(OverflowRecovery, WithinSeventyPercentNothingChanges) {
  auto history = numbered(12);
  const auto before = history;
  // A window of twice the estimate means 50% usage, and a default result stands for no recovery at
  // all.
  EXPECT_EQ(recover_from_overflow(history, std::nullopt, {}, estimate(history) * 2), OverflowRecovery{});
  EXPECT_EQ(history, before);
}

TEST(OverflowRecovery, ModerateTrimDropsTheOldestUnpinnedMessages) {
  auto history = numbered(12);
  history[0].pinned = true;
  // Multiplying by 100 / 80 gives a window 1.25 times the estimate, between the 70% where trimming
  // starts and the 90% where it turns aggressive.
  const std::size_t window = estimate(history) * 100 / 80;  // at about 80%
  const auto pinned = history[0];
  const auto third = history[3];
  // Message 0 is pinned, so the two removed are 1 and 2, and the old message 3 moves up to index
  // 1.
  EXPECT_EQ(recover_from_overflow(history, std::nullopt, {}, window), (OverflowRecovery{kRecoveryAutoCompaction, 2}));
  ASSERT_EQ(history.size(), 10u);
  EXPECT_EQ(history[0], pinned);
  EXPECT_EQ(history[1], third);
}

TEST(OverflowRecovery, AggressiveTrimLeavesANoticeAtTheFront) {
  auto history = numbered(12);
  const std::size_t window = estimate(history) * 100 / 95;  // above 90%: straight to the aggressive trim
  EXPECT_EQ(recover_from_overflow(history, std::nullopt, {}, window),
            (OverflowRecovery{kRecoveryOverflowCompaction, 8}));
  // Eight of twelve are removed and four stay; the notice put in front makes five.
  ASSERT_EQ(history.size(), 5u);
  EXPECT_EQ(*history[0].content.text(),
            "[System: 8 earlier messages were removed due to context overflow. The conversation continues from here. "
            "Use /compact for smarter summarization.]");
}

TEST(OverflowRecovery, LongToolResultsAreShortenedWhenTrimmingCannotHelp) {
  Message result = testing::tool_result_message("c");
  auto* r = (*result.content.blocks())[0].get_if<ContentBlock::ToolResult>();
  r->content = std::string(2001, 'r');
  std::vector<Message> history = {testing::plain_message(Role::User, "q"), testing::tool_call_message("c"), result};
  // The expected history is built first because the window is computed from it. With only three
  // messages, shortening the result is what brings the usage down.
  std::vector<Message> expected = history;
  (*expected[2].content.blocks())[0].get_if<ContentBlock::ToolResult>()->content =
      std::string(1920, 'r') + "\n\n[OVERFLOW RECOVERY: truncated from 2001 to 1920 chars]";
  // Sized so that the shortened history comes in just under 90% of the window. The assertion that
  // follows confirms the untouched one is above it, so shortening this one result is both needed
  // and enough.
  const std::size_t window = estimate(expected) * 10 / 9 + 1;
  ASSERT_GT(estimate(history), window * 9 / 10);
  EXPECT_EQ(recover_from_overflow(history, std::nullopt, {}, window),
            (OverflowRecovery{kRecoveryToolResultTruncation, 1}));
  EXPECT_EQ(history, expected);
}

TEST(OverflowRecovery, PinnedHistoryThatCannotShrinkIsFinal) {
  auto history = numbered(6);
  for (auto& m : history) m.pinned = true;
  const auto before = history;
  // Only the stage is compared. When every message is pinned and no tool result exists to shorten,
  // the error must leave the history as it was.
  EXPECT_EQ(recover_from_overflow(history, std::nullopt, {}, 10).stage, kRecoveryFinalError);
  EXPECT_EQ(history, before);
}

TEST(OverflowRecovery, DrainKeepsPinnedMessagesInPlace) {
  auto history = numbered(5);
  history[1].pinned = true;
  // Message 1 is stepped over, so messages 0 and 2 go and the pinned one moves to the front.
  EXPECT_EQ(drain_unpinned_from_front(history, 2), 2u);
  ASSERT_EQ(history.size(), 3u);
  EXPECT_TRUE(history[0].pinned);
  EXPECT_EQ(drain_unpinned_from_front(history, 0), 0u);
  // Asking for more than there is removes the two unpinned messages left and returns that number,
  // not the 9 requested.
  EXPECT_EQ(drain_unpinned_from_front(history, 9), 2u);
  EXPECT_EQ(history.size(), 1u);
}

}  // namespace
}  // namespace corvexa::runtime
