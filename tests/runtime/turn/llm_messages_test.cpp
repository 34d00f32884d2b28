// The model's message list of a turn (window trims of the session and the
// working copy, compaction skip, injected messages, repair once per change),
// the stored user message, the token totals and the fallback text buffer.

#include "runtime/turn/llm_messages.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "support/log_capture.h"
#include "support/message_builders.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::turn;
namespace {

using types::ContentBlock;
using types::Message;
using types::Role;

Message plain(Role role, std::string body) { return testing::plain_message(role, std::move(body)); }

// Compares by text alone, so roles, pins and timestamps need checks of their own.
std::vector<std::string> texts(const std::vector<Message>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.content.text_content());
  return out;
}

// A session of `count` messages alternating "u<i>" and "a<i>".
memory::Session conversation(std::size_t count) {
  memory::Session s = memory::Session::create(types::RadurId::random());
  // The number in each text is its index, so the first text left after a trim shows where the cut
  // fell. Even indexes are the user's and odd ones the assistant's.
  for (std::size_t i = 0; i < count; ++i) {
    s.push_message(plain(i % 2 == 0 ? Role::User : Role::Assistant, (i % 2 == 0 ? "u" : "a") + std::to_string(i)));
  }
  return s;
}

class MessagesTest : public ::testing::Test {
 protected:
  MessagesTest() { manifest_.name = "helper"; }
  types::RadurManifest manifest_;
};

TEST_F(MessagesTest, LongHistoryIsCutAtTheSafeBoundaryWithPinnedMessagesRescued) {
  testing::LogCapture log(core::log::Level::Info);
  memory::Session s = conversation(70);
  s.messages[3].pinned = true;
  // 71 messages against a limit of 60 ask for 11 to go. Index 11 is "a11", and a cut there would
  // leave a reply without its question, so the cut moves on to "u12".
  s.push_message(plain(Role::User, "now"));  // 71 messages: the wanted cut is 11, an assistant reply
  const std::uint64_t generation = s.messages_generation;
  PreparedMessages p = prepare_llm_messages(manifest_, s, "now", std::nullopt, 60, std::nullopt);
  // Cut at the next user message (12); the pinned reply comes back in front,
  // and the history is made to start with a user message again.
  EXPECT_EQ(texts(s.messages).front(), "u12");
  EXPECT_EQ(texts(s.messages).back(), "now");
  // 71 less 12 leaves 59. The rescued reply would make it 60, but it is dropped again as a leading
  // assistant message.
  EXPECT_EQ(s.messages.size(), 59u);
  EXPECT_EQ(texts(p.messages), texts(s.messages));
  // The last of 59 messages has index 58, which is where "now" stands.
  EXPECT_EQ(p.turn_start_index, 58u);
  // The cut, the rescue and the drop together count as one change of the history.
  EXPECT_EQ(s.messages_generation, generation + 1);
  const std::string written = log.text();
  EXPECT_NE(written.find("Trimming persistent session messages"), std::string::npos);
  EXPECT_NE(written.find("Trimming old messages at safe turn boundary"), std::string::npos);
  EXPECT_NE(written.find("Dropping leading assistant turn(s)"), std::string::npos);
}

TEST_F(MessagesTest, PinnedUserMessageBeforeTheCutSurvivesAtTheFront) {
  memory::Session s = conversation(70);
  s.messages[2].pinned = true;  // "u2"
  // 70 messages against 60 put the cut at index 10. That is already a user message, so it doesn't
  // move. The rescued "u2" then stands directly before "u10", two user messages in a row.
  prepare_llm_messages(manifest_, s, "u68", std::nullopt, 60, std::nullopt);
  // The repair after the cut folds the rescued message and the first kept
  // user message into one pinned message.
  EXPECT_EQ(texts(s.messages).front(), "u2\n\nu10");
  // The merged message inherits the pin; otherwise the rescued text could be lost at the next
  // trim.
  EXPECT_TRUE(s.messages.front().pinned);
  EXPECT_EQ(texts(s.messages)[1], "a11");
}

TEST_F(MessagesTest, CompactionSummaryReplacesTheCoveredPrefix) {
  memory::Session s = conversation(80);
  // The summary stands for the first 12 messages, so the model's list resumes at index 12.
  s.compaction_cursor = 12;
  manifest_.metadata["canonical_context_msg"] = "canon";
  PreparedMessages p = prepare_llm_messages(manifest_, s, "u78", std::string("facts"), 500, std::string("earlier"));
  EXPECT_EQ(s.messages.size(), 80u);  // a compacted session is never trimmed
  const auto list = texts(p.messages);
  ASSERT_GE(list.size(), 4u);
  EXPECT_EQ(list[0], std::string(kMemorySectionHeader) + "facts");
  EXPECT_EQ(list[1], "canon");
  EXPECT_EQ(list[2], std::string(kCompactionSummaryPrefix) + "earlier");
  EXPECT_EQ(list[3], "u12");
  // Memory facts, canonical context and summary make 3, followed by the 80 less 12 messages the
  // summary doesn't cover.
  EXPECT_EQ(list.size(), 3u + 68u);
  // The memory facts and the canonical context are counted as head injections; the summary is not,
  // although it also stands before the history.
  EXPECT_EQ(p.injections.head.size(), 2u);
  EXPECT_FALSE(p.messages[2].timestamp.has_value());
  // The same summary with no cursor skips nothing and adds no summary.
  s.compaction_cursor = 0;
  p = prepare_llm_messages(manifest_, s, "u78", std::nullopt, 500, std::string("earlier"));
  // The canonical context is still in the metadata and takes index 0, so finding "u0" right behind
  // it shows that no summary was put between them.
  EXPECT_EQ(texts(p.messages)[1], "u0");
}

TEST_F(MessagesTest, SystemMessagesAndEmptyCurrentTimeStayOut) {
  memory::Session s = conversation(2);
  // Stays in the session but must not appear in the list built for the model.
  s.push_message(plain(Role::System, "note"));
  s.push_message(plain(Role::User, "q"));
  manifest_.metadata["current_time_msg"] = "";
  PreparedMessages p = prepare_llm_messages(manifest_, s, "q", std::nullopt, 60, std::nullopt);
  EXPECT_EQ(texts(p.messages), (std::vector<std::string>{"u0", "a1", "q"}));
  EXPECT_FALSE(p.injections.current_time.has_value());
  manifest_.metadata["current_time_msg"] = "It is noon.";
  p = prepare_llm_messages(manifest_, s, "q", std::nullopt, 60, std::nullopt);
  // The metadata is read on each call, so the new value takes effect without a change to the
  // history. The time goes last, behind the user's question.
  EXPECT_EQ(texts(p.messages).back(), "It is noon.");
  ASSERT_TRUE(p.injections.current_time);
}

TEST_F(MessagesTest, RepairRunsOncePerChangeOfTheHistory) {
  testing::LogCapture log(core::log::Level::Info);
  memory::Session s = conversation(2);
  Message orphan;
  orphan.role = Role::User;
  ContentBlock::ToolResult r;
  // No message in the session made a tool call with this id, which makes the result an orphan. The
  // text block beside it gives the message something to keep once the result is removed.
  r.tool_use_id = "gone";
  r.content = "late";
  orphan.content = types::MessageContent::Blocks{r, ContentBlock::Text{"and a question", std::nullopt}};
  s.push_message(orphan);
  PreparedMessages first = prepare_llm_messages(manifest_, s, "q", std::nullopt, 60, std::nullopt);
  EXPECT_EQ(first.stats.orphaned_results_removed, 1u);
  log_repair_stats(manifest_, s, first.stats);
  // The history hasn't changed since the first call, so there is nothing to repair and the
  // statistics come back empty.
  PreparedMessages second = prepare_llm_messages(manifest_, s, "q", std::nullopt, 60, std::nullopt);
  EXPECT_FALSE(second.stats.any());
  // Empty statistics must write no log line; the count below stays at one.
  log_repair_stats(manifest_, s, second.stats);
  EXPECT_EQ(log.count("Session repair applied fixes before LLM call"), 1u);
}

TEST(TokenUsage, TotalsSaturateWithOneWarningPerCounter) {
  testing::LogCapture log(core::log::Level::Warn);
  llm::TokenUsage total{UINT64_MAX, 5, UINT64_MAX, 1};
  // The first and third counters are full and would wrap around to small numbers; they stay at the
  // maximum instead. The other two add normally, 5 + 2 = 7 and 1 + 4 = 5, so just two warnings are
  // logged.
  accumulate_token_usage(total, {1, 2, 3, 4});
  EXPECT_EQ(total, (llm::TokenUsage{UINT64_MAX, 7, UINT64_MAX, 5}));
  EXPECT_EQ(log.count("overflow, clamping to u64::MAX"), 2u);
}

TEST(AccumulatedText, CapCutsAtACharacterAndDropsLaterText) {
  std::string buffer(65'530, 'x');
  push_accumulated_text(buffer, std::string(100, 'y'));
  // The marker has to fit inside the cap, so 20 characters already in the buffer are given up and
  // none of the new text gets in.
  EXPECT_EQ(buffer, std::string(65'510, 'x') + std::string(kAccumulatedTextCappedMarker));
  EXPECT_EQ(buffer.size(), kAccumulatedTextCap);
  const std::string before = buffer;
  // Once the marker is there the buffer is closed, and further text leaves it unchanged.
  push_accumulated_text(buffer, "more");
  EXPECT_EQ(buffer, before);

  std::string small(10, 'x');
  // The single "z" sets the alignment: 10 bytes, 2 for the separator and 1 for "z" put the
  // two-byte characters at odd offsets. The limit for text, 65,510, is even and falls inside one
  // of them, which is why the result ends one byte short of the cap.
  std::string big = "z";
  while (big.size() < 70'000) big += "é";  // the byte limit falls inside one: it is left out whole
  push_accumulated_text(small, big);
  EXPECT_EQ(small.size(), 65'536u - 1);
  EXPECT_TRUE(small.starts_with(std::string(10, 'x') + "\n\n"));
  EXPECT_TRUE(small.ends_with(kAccumulatedTextCappedMarker));
  EXPECT_TRUE(core::is_valid_utf8(small));

  std::string plainly;
  push_accumulated_text(plainly, "one");
  // The blank line goes between two pieces only; the first piece gets none in front.
  push_accumulated_text(plainly, "two");
  EXPECT_EQ(plainly, "one\n\ntwo");
}

TEST(PostTrimFloor, ReinsertsTheTaskBeforeTheToolExchange) {
  const Message call = testing::tool_call_message("c");
  const Message answer = testing::tool_result_message("c");
  // A list that has lost its user message in a trim: just the system message and one tool exchange
  // are left.
  std::vector<Message> list = {plain(Role::System, "s"), call, answer};
  ensure_post_trim_minimum(list, "helper", "task", "working copy", std::pair{plain(Role::User, "task"), 2});
  // The task goes behind the system message and before the call, so the tool call and its result
  // stay next to each other.
  EXPECT_EQ(texts(list)[1], "task");
  EXPECT_EQ(list.size(), 4u);

  // A single leftover message that isn't the task is replaced by it, even with no saved message to
  // reinsert.
  std::vector<Message> one = {plain(Role::User, "other")};
  ensure_post_trim_minimum(one, "helper", "task", "working copy", std::nullopt);
  EXPECT_EQ(texts(one), (std::vector<std::string>{"task"}));
  // Two messages satisfy the minimum, so the list is left alone although the task isn't in it.
  std::vector<Message> two = {plain(Role::User, "a"), plain(Role::Assistant, "b")};
  ensure_post_trim_minimum(two, "helper", "task", "working copy", std::nullopt);
  EXPECT_EQ(two.size(), 2u);
}

TEST(PriorImages, OnlyTheLatestUserImageKeepsItsData) {
  auto with_image = [](Role role) {
    Message m;
    m.role = role;
    m.content = types::MessageContent::Blocks{ContentBlock::Image{"image/png", "AAAA"}};
    return m;
  };
  // The assistant's image is newer than the first user image but is stripped as well; only the
  // last user message may keep its data.
  std::vector<Message> list = {with_image(Role::User), with_image(Role::Assistant), with_image(Role::User)};
  EXPECT_TRUE(strip_prior_image_data(list));
  EXPECT_FALSE(list[0].content.has_images());
  EXPECT_FALSE(list[1].content.has_images());
  EXPECT_TRUE(list[2].content.has_images());
  // A second pass finds nothing left to strip and reports no change.
  EXPECT_FALSE(strip_prior_image_data(list));
}

}  // namespace
}  // namespace corvexa::runtime
