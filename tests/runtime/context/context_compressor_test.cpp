// The context compressor: when it runs, what it keeps around the summary,
// which role and pin the summary takes, and when it stops.

#include "runtime/context/context_compressor.h"

#include <gtest/gtest.h>

#include "runtime/context/token_estimate.h"
#include "support/message_builders.h"
#include "support/scripted_driver.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::context;
namespace {

using testing::plain_message;
using types::Message;
using types::Role;

constexpr std::uint64_t kSmallWindow = 100;  // every list below is far above 80% of it

// `count` alternating user/assistant messages of 1,000 characters each.
std::vector<Message> history(std::size_t count) {
  std::vector<Message> out;
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(plain_message(i % 2 == 0 ? Role::User : Role::Assistant, std::string(1000, 'a' + i % 26)));
  }
  return out;
}

std::string text_of(const Message& m) { return m.content.text_content(); }

CompressionOutcome run(const ContextCompressor& c, std::vector<Message> messages, testing::ScriptedDriver& driver,
                       std::uint64_t window = kSmallWindow) {
  return c.compress_if_needed(std::move(messages), "", {}, "m", driver, window);
}

TEST(ContextCompressor, SettingsComeFromTheSectionOrTheDefaults) {
  const ContextCompressor plain(std::nullopt);
  EXPECT_EQ(plain.compress_ratio(), 0.8);
  EXPECT_EQ(plain.protect_first(), 3u);
  EXPECT_EQ(plain.protect_last(), 10u);
  EXPECT_EQ(plain.max_summary_tokens(), 1024u);
  types::CompactionTomlConfig section;
  section.keep_recent = 4;
  section.max_summary_tokens = std::size_t{1} << 33;  // does not fit: the default stands
  const ContextCompressor configured(section);
  EXPECT_EQ(configured.compress_ratio(), 0.7);
  EXPECT_EQ(configured.protect_last(), 4u);
  EXPECT_EQ(configured.max_summary_tokens(), 1024u);
}

TEST(ContextCompressor, NeedsMoreThanTheProtectedMessagesAndReachingTheThreshold) {
  const ContextCompressor c(std::nullopt);
  testing::ScriptedDriver driver({testing::ok("S")});
  auto fifteen = run(c, history(15), driver);
  EXPECT_TRUE(fifteen.passes.empty());
  EXPECT_EQ(fifteen.messages, history(15));
  EXPECT_EQ(driver.calls(), 0u);

  // Exactly at the threshold a pass runs; one token below it none does.
  types::CompactionTomlConfig section;
  section.token_threshold_ratio = 1.0;
  const ContextCompressor at(section);
  const auto list = history(16);
  const std::uint64_t tokens = estimate_token_count(list, std::string_view(""), {});
  EXPECT_TRUE(run(at, list, driver, tokens + 1).passes.empty());
  EXPECT_EQ(driver.calls(), 0u);
  EXPECT_EQ(run(at, list, driver, tokens).passes.size(), 1u);
}

TEST(ContextCompressor, SummaryReplacesTheMiddleBetweenHeadAndTail) {
  const ContextCompressor c(std::nullopt);
  testing::ScriptedDriver driver({testing::ok("S")});
  auto list = history(16);
  list[5].pinned = true;
  const auto out = run(c, list, driver);
  ASSERT_FALSE(out.passes.empty());
  const CompressionPass& first = out.passes[0];
  EXPECT_EQ(first.before_count, 16u);
  EXPECT_EQ(first.after_count, 14u);  // 3 + summary + 10
  EXPECT_EQ(first.iteration, 0u);
  EXPECT_FALSE(first.used_fallback);
  EXPECT_LT(first.after_tokens, first.before_tokens);
  ASSERT_EQ(out.passes.size(), 1u);  // 14 messages are too few for another
  const Message& summary = out.messages[3];
  EXPECT_EQ(text_of(summary), std::string(kCompressionSummaryPreamble) + "\n\nS");
  EXPECT_EQ(summary.role, Role::Assistant);  // the head ends with the user, the tail opens with one
  EXPECT_TRUE(summary.timestamp.has_value());
  EXPECT_TRUE(summary.pinned);  // message 5 was
  EXPECT_EQ(out.messages.front(), list.front());
  EXPECT_EQ(out.messages.back(), list.back());
  // The summariser saw the middle and nothing else.
  const auto prompt = driver.requests().at(0).messages[0].content.text_content();
  EXPECT_NE(prompt.find(text_of(list[3])), std::string::npos);
  EXPECT_EQ(prompt.find(text_of(list[2])), std::string::npos);
  EXPECT_EQ(prompt.find(text_of(list[6])), std::string::npos);
  EXPECT_EQ(driver.requests().at(0).sampling.max_tokens, 1024u);
}

TEST(ContextCompressor, AListAtItsFloorOrASummaryThatDoesNotShrinkEndsTheCall) {
  types::CompactionTomlConfig section;
  section.keep_recent = 2;
  const ContextCompressor c(section);
  // One pass leaves head, summary and tail: too few for another.
  testing::ScriptedDriver small({testing::ok("S")});
  const auto once = run(c, history(30), small);
  ASSERT_EQ(once.passes.size(), 1u);
  EXPECT_EQ(once.messages.size(), 6u);
  EXPECT_EQ(small.calls(), 1u);

  // A summary far longer than what it replaces ends the call with nothing done.
  testing::ScriptedDriver verbose({testing::ok(std::string(40000, 'z'))});
  const auto list = history(8);
  const auto none = run(c, list, verbose);
  EXPECT_TRUE(none.passes.empty());
  EXPECT_EQ(none.messages, list);
}

TEST(ContextCompressor, ToolPairsStayTogetherAndThePinMovesToTheSummary) {
  const ContextCompressor c(std::nullopt);
  // Third message a tool call: the head takes its results too. The tail's
  // first messages are results whose calls lie in the middle: they join it.
  std::vector<Message> list = history(2);
  list.push_back(testing::tool_call_message("t1"));
  list.push_back(testing::tool_result_message("t1"));
  auto middle = history(4);
  middle[1].pinned = true;
  list.insert(list.end(), middle.begin(), middle.end());
  list.push_back(testing::tool_call_message("t2"));
  list.push_back(testing::tool_call_message("t3"));
  for (int i = 0; i < 10; ++i) list.push_back(testing::tool_result_message("r" + std::to_string(i)));
  ASSERT_EQ(list.size(), 20u);
  testing::ScriptedDriver driver({testing::ok("S")});
  const auto out = run(c, list, driver);
  ASSERT_EQ(out.passes.size(), 1u);  // the next pass finds no middle
  ASSERT_EQ(out.messages.size(), 5u);
  EXPECT_EQ(out.messages[3], list[3]);
  const Message& summary = out.messages[4];
  EXPECT_EQ(summary.role, Role::Assistant);  // after the user's results, with no tail
  EXPECT_TRUE(summary.pinned);
}

TEST(ContextCompressor, FailedSummariesStillShrinkWithTheFallbackText) {
  const ContextCompressor c(std::nullopt);
  testing::ScriptedDriver down({testing::fail(llm::LlmError::http("down"))});
  const auto out = run(c, history(16), down);
  ASSERT_FALSE(out.passes.empty());
  EXPECT_TRUE(out.passes[0].used_fallback);
  EXPECT_NE(text_of(out.messages[3]).find("Summarization was unavailable."), std::string::npos);
}

}  // namespace
}  // namespace corvexa::runtime
