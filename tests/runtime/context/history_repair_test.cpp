// Keeping a history well formed: the repair of orphaned and unanswered tool
// calls, safe trim boundaries, and a history made to start with the user.

#include "runtime/context/history_repair.h"

#include <gtest/gtest.h>

#include "support/message_builders.h"

namespace corvexa::runtime {
namespace {

using types::ContentBlock;
using types::Message;
using types::Role;

Message plain(Role role, std::string body) { return testing::plain_message(role, std::move(body)); }
Message call(std::string id) { return testing::tool_call_message(std::move(id)); }
Message answer(std::string id) { return testing::tool_result_message(std::move(id)); }

// Five messages become four. The "ghost" result has no call, so its message ends up empty and goes
// together with the blank assistant one, which makes two empty removals. The unanswered c1 gains a
// synthetic result: 5 - 2 + 1 = 4.
TEST(HistoryRepair, OrphansBlanksAndUnansweredCallsAreFixed) {
  const std::vector<Message> history = {plain(Role::User, "q"), answer("ghost"), plain(Role::Assistant, "  "),
                                        call("c1"), plain(Role::User, "next")};
  const RepairedHistory repaired = validate_and_repair_with_stats(history);
  EXPECT_EQ(repaired.stats.orphaned_results_removed, 1u);
  EXPECT_EQ(repaired.stats.empty_messages_removed, 2u);
  EXPECT_EQ(repaired.stats.synthetic_results_inserted, 1u);
  ASSERT_EQ(repaired.messages.size(), 4u);
  // Index 2 is the place right after the call, ahead of "next".
  const auto* synthetic = repaired.messages[2].content.blocks()->front().get_if<ContentBlock::ToolResult>();
  ASSERT_TRUE(synthetic);
  EXPECT_EQ(synthetic->tool_use_id, "c1");
  EXPECT_TRUE(synthetic->is_error);
  EXPECT_FALSE(has_orphaned_tool_results(repaired.messages));
  // Repair must settle in one pass: run on its own output, it finds nothing more to change.
  EXPECT_FALSE(validate_and_repair_with_stats(repaired.messages).stats.any());
}

TEST(HistoryRepair, ResultBeforeItsCallIsOrphaned) {
  // The order decides, not just the presence of both: a call that comes later does not cover an
  // earlier result.
  EXPECT_TRUE(has_orphaned_tool_results(std::vector<Message>{answer("c"), call("c")}));
  EXPECT_FALSE(has_orphaned_tool_results(std::vector<Message>{call("c"), answer("c")}));
}

TEST(TrimPoint, SkipsUserMessagesThatAnswerOrFollowToolCalls) {
  const std::vector<Message> h = {plain(Role::User, "a"), call("c"), answer("c"), plain(Role::User, "b"),
                                  plain(Role::Assistant, "x"), plain(Role::User, "last")};
  // Going forward from 1, the call and its answer are passed over and "b" at 3 is the first safe
  // cut.
  EXPECT_EQ(find_safe_trim_point(h, 1), std::optional<std::size_t>(3));
  EXPECT_EQ(find_safe_trim_point(h, 4), std::optional<std::size_t>(3));  // the last message is never chosen forward
  // 6 equals the history's size, so there is no message to start from.
  EXPECT_EQ(find_safe_trim_point(h, 6), std::nullopt);
  EXPECT_EQ(find_safe_trim_point(std::vector<Message>{plain(Role::User, "only")}, 0), std::nullopt);
  // Cutting in front of a tool result would part it from its call.
  EXPECT_FALSE(is_safe_boundary(std::vector<Message>{answer("c")}, 0));
}

TEST(StartsWithUser, LeadingRepliesAndTheirResultsGo) {
  // Dropping the leading call orphans its result, so that goes too, although it is a user message.
  std::vector<Message> h = {call("c"), answer("c"), plain(Role::Assistant, "a"), plain(Role::User, "u")};
  EXPECT_EQ(ensure_starts_with_user(h).size(), 1u);
  h = {plain(Role::Assistant, "a"), plain(Role::User, "u"), plain(Role::Assistant, "b")};
  EXPECT_EQ(ensure_starts_with_user(h).size(), 2u);
  // With no user message to start from, the history is kept and not emptied.
  h = {plain(Role::Assistant, "only")};
  EXPECT_EQ(ensure_starts_with_user(h).size(), 1u);
}

}  // namespace
}  // namespace corvexa::runtime
