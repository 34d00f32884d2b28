// Keeping a history well formed: the repair of orphaned and unanswered tool
// calls, safe trim boundaries, and a history made to start with the user.

#include "runtime/context/session_repair.h"

#include <gtest/gtest.h>

#include "support/message_builders.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::context;
namespace {

using types::ContentBlock;
using types::Message;
using types::Role;

Message plain(Role role, std::string body) { return testing::plain_message(role, std::move(body)); }
Message call(std::string id) { return testing::tool_call_message(std::move(id)); }
Message answer(std::string id) { return testing::tool_result_message(std::move(id)); }

// Sets the fields that the repair tests compare and leaves the others, such as the tool name, at
// their defaults.
ContentBlock::ToolResult result_block(std::string id, types::ToolExecutionStatus status, std::string text) {
  ContentBlock::ToolResult r;
  r.tool_use_id = std::move(id);
  r.content = std::move(text);
  r.status = status;
  return r;
}

// For messages that the shared builders don't make, such as two results in one message or a text
// block that is blank.
Message blocks_message(Role role, types::MessageContent::Blocks blocks) {
  Message m;
  m.role = role;
  m.content = std::move(blocks);
  return m;
}

// Null when block i is not a tool result. The message must hold blocks and i must be in range, as
// neither is checked.
const ContentBlock::ToolResult* result_at(const Message& m, std::size_t i) {
  return (*m.content.blocks())[i].get_if<ContentBlock::ToolResult>();
}

TEST(SessionRepair, EmptyAndSoundHistoriesComeBackAsTheyWere) {
  EXPECT_TRUE(validate_and_repair_with_stats({}).messages.empty());
  const std::vector<Message> sound = {plain(Role::User, "q"), call("c"), answer("c"), plain(Role::Assistant, "a")};
  const RepairedHistory repaired = validate_and_repair_with_stats(sound);
  // A sound history must come back equal, with its plain texts not turned into blocks.
  EXPECT_EQ(repaired.messages, sound);
  EXPECT_FALSE(repaired.stats.any());
}

// The blank message goes first, which makes "a" and "b" neighbours. They are then joined with an
// empty line between them, so one removal and one merge turn three messages into one. The merged
// text is held as a block, no longer as plain text.
TEST(SessionRepair, PlainRunsAreMergedIntoOneTextBlock) {
  const RepairedHistory repaired = validate_and_repair_with_stats(
      std::vector<Message>{plain(Role::User, "a"), plain(Role::User, " "), plain(Role::User, "b")});
  ASSERT_EQ(repaired.messages.size(), 1u);
  const auto& blocks = *repaired.messages[0].content.blocks();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].get_if<ContentBlock::Text>()->text, "a\n\nb");
  EXPECT_EQ(repaired.stats.messages_merged, 1u);
  EXPECT_EQ(repaired.stats.empty_messages_removed, 1u);
}

// The orphan's message and the blank one are removed, as in a history of five that leaves "q", the
// call and "next". The synthetic answer for c1 joins "next" and gets no message of its own, hence
// three messages.
TEST(SessionRepair, OrphansBlanksAndUnansweredCallsAreFixed) {
  const std::vector<Message> history = {plain(Role::User, "q"), answer("ghost"), plain(Role::Assistant, "  "),
                                        call("c1"), plain(Role::User, "next")};
  const RepairedHistory repaired = validate_and_repair_with_stats(history);
  EXPECT_EQ(repaired.stats.orphaned_results_removed, 1u);
  EXPECT_EQ(repaired.stats.empty_messages_removed, 2u);
  EXPECT_EQ(repaired.stats.positional_synthetic_inserted, 1u);
  ASSERT_EQ(repaired.messages.size(), 3u);
  // The synthetic answer follows the user's text, which became a block.
  const auto& next = *repaired.messages[2].content.blocks();
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(next[0].get_if<ContentBlock::Text>()->text, "next");
  // The answer sits in the user message directly after the call, where an answer has to be, even
  // though the user's text comes first inside it.
  const auto* synthetic = result_at(repaired.messages[2], 1);
  ASSERT_TRUE(synthetic);
  EXPECT_EQ(synthetic->tool_use_id, "c1");
  EXPECT_EQ(synthetic->content, kSyntheticToolResultText);
  EXPECT_TRUE(synthetic->is_error);
  EXPECT_FALSE(has_orphaned_tool_results(repaired.messages));
  // A second pass must find nothing to do; otherwise each run over a stored history would change
  // it again.
  EXPECT_FALSE(validate_and_repair_with_stats(repaired.messages).stats.any());
}

TEST(SessionRepair, ResultsInsideAssistantMessagesAreRescued) {
  // The assistant message holds both the call and its result. The result has to move to a user
  // message, and since an assistant message comes next, a new one is put in between: three
  // messages become four.
  Message mixed = call("c");
  mixed.content.blocks()->push_back(result_block("c", types::ToolExecutionStatus::Completed, "done"));
  const RepairedHistory repaired =
      validate_and_repair_with_stats(std::vector<Message>{plain(Role::User, "q"), mixed, plain(Role::Assistant, "x")});
  EXPECT_EQ(repaired.stats.misplaced_results_rescued, 1u);
  ASSERT_EQ(repaired.messages.size(), 4u);
  EXPECT_EQ(repaired.messages[1].content.blocks()->size(), 1u);  // the call stays
  EXPECT_EQ(repaired.messages[2].role, Role::User);               // a new carrier holds the result
  EXPECT_EQ(result_at(repaired.messages[2], 0)->content, "done");
  // The carrier was made by the repair, so it has no time of its own to show.
  EXPECT_FALSE(repaired.messages[2].timestamp.has_value());
}

// The second answer comes after "x", so it is first moved up to the call, which counts as a
// reorder. There it meets the first answer and one of the two is dropped as a duplicate. Its old
// message has nothing left and goes, so five messages become four.
TEST(SessionRepair, LateCopiesAreMovedToTheCallAndDeduplicated) {
  const RepairedHistory repaired = validate_and_repair_with_stats(std::vector<Message>{
      plain(Role::User, "q"), call("c"), answer("c"), plain(Role::Assistant, "x"), answer("c")});
  EXPECT_EQ(repaired.stats.results_reordered, 1u);
  EXPECT_EQ(repaired.stats.duplicates_removed, 1u);
  ASSERT_EQ(repaired.messages.size(), 4u);
  EXPECT_EQ(repaired.messages[2].content.blocks()->size(), 1u);
  EXPECT_EQ(repaired.messages[3], plain(Role::Assistant, "x"));
}

// The waiting result comes first, so keeping the first copy would lose the real outcome. The
// status decides which one stays, not the place.
TEST(SessionRepair, ADecidedResultWinsOverOneWaitingForApproval) {
  const Message answers = blocks_message(
      Role::User, {result_block("c", types::ToolExecutionStatus::WaitingApproval, "waiting"),
                   result_block("c", types::ToolExecutionStatus::Completed, "done")});
  const RepairedHistory repaired =
      validate_and_repair_with_stats(std::vector<Message>{plain(Role::User, "q"), call("c"), answers});
  EXPECT_EQ(repaired.stats.duplicates_removed, 1u);
  ASSERT_EQ(repaired.messages[2].content.blocks()->size(), 1u);
  EXPECT_EQ(result_at(repaired.messages[2], 0)->content, "done");
}

TEST(SessionRepair, IdsUsedByTwoCallsAreLeftAlone) {
  // Two results with the same id in one message would normally count as duplicates. Because two
  // calls share the id "c", a result can't be tied to one of them, so the history must come back
  // unchanged.
  const Message two = blocks_message(Role::User, {result_block("c", types::ToolExecutionStatus::Completed, "1"),
                                                  result_block("c", types::ToolExecutionStatus::Completed, "2")});
  const std::vector<Message> history = {plain(Role::User, "q"), call("c"), two, call("c"), answer("c")};
  const RepairedHistory repaired = validate_and_repair_with_stats(history);
  EXPECT_EQ(repaired.stats.duplicates_removed, 0u);
  EXPECT_EQ(repaired.stats.results_reordered, 0u);
  EXPECT_EQ(repaired.messages, history);
}

TEST(SessionRepair, AbortedAssistantTurnsGoAndToolExchangesAreNeverMerged) {
  // A message that holds just a blank text block counts as empty, the same as a blank plain
  // message.
  const Message blank = blocks_message(Role::Assistant, {ContentBlock::Text{"  ", std::nullopt}});
  const std::vector<Message> history = {plain(Role::User, "q"), call("a"), answer("a"), blank,
                                        plain(Role::User, "more"), plain(Role::Assistant, "x"), call("b"),
                                        answer("b")};
  const RepairedHistory repaired = validate_and_repair_with_stats(history);
  EXPECT_EQ(repaired.stats.empty_messages_removed, 1u);
  // "more" may not join the tool results before it; "x" may not join the call after it.
  EXPECT_EQ(repaired.stats.messages_merged, 0u);
  // Eight messages less the blank one. Its removal makes answer("a") and "more" neighbours with
  // the same role, which is where a careless merge would happen.
  EXPECT_EQ(repaired.messages.size(), 7u);
}

TEST(HistoryRepair, ResultBeforeItsCallIsOrphaned) {
  // The same two messages in both orders: a result is covered by a call before it, not by one that
  // follows.
  EXPECT_TRUE(has_orphaned_tool_results(std::vector<Message>{answer("c"), call("c")}));
  EXPECT_FALSE(has_orphaned_tool_results(std::vector<Message>{call("c"), answer("c")}));
}

TEST(TrimPoint, SkipsUserMessagesThatAnswerOrFollowToolCalls) {
  const std::vector<Message> h = {plain(Role::User, "a"), call("c"), answer("c"), plain(Role::User, "b"),
                                  plain(Role::Assistant, "x"), plain(Role::User, "last")};
  // Index 1 is the call and 2 its answer, so the search moves on to "b" at 3.
  EXPECT_EQ(find_safe_trim_point(h, 1), std::optional<std::size_t>(3));
  // From 4 onwards the one other user message is the last, so the search turns back and finds 3.
  EXPECT_EQ(find_safe_trim_point(h, 4), std::optional<std::size_t>(3));  // the last message is never chosen forward
  // A start at the history's size is out of range and gives no point.
  EXPECT_EQ(find_safe_trim_point(h, 6), std::nullopt);
  EXPECT_EQ(find_safe_trim_point(std::vector<Message>{plain(Role::User, "only")}, 0), std::nullopt);
  // A history may not begin with a tool result, because its call would be cut away.
  EXPECT_FALSE(is_safe_boundary(std::vector<Message>{answer("c")}, 0));
}

TEST(StartsWithUser, LeadingRepliesAndTheirResultsGo) {
  // Three of the four messages go: the call, then its result, which would be an orphan without it,
  // and then the assistant's text.
  std::vector<Message> h = {call("c"), answer("c"), plain(Role::Assistant, "a"), plain(Role::User, "u")};
  EXPECT_EQ(ensure_starts_with_user(h).size(), 1u);
  h = {plain(Role::Assistant, "a"), plain(Role::User, "u"), plain(Role::Assistant, "b")};
  EXPECT_EQ(ensure_starts_with_user(h).size(), 2u);
  // No user message exists, so removing the leading replies would leave nothing; the history is
  // kept instead.
  h = {plain(Role::Assistant, "only")};
  EXPECT_EQ(ensure_starts_with_user(h).size(), 1u);
}

}  // namespace
}  // namespace corvexa::runtime
