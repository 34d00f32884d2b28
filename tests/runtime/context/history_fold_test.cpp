// Folding stale tool results: which messages are stale, the one batched
// summary request, how each kind of reply is read, and what a failing or
// unusable reply leaves in place.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/context/history_fold.h"
#include "support/scripted_driver.h"

namespace corvexa::runtime::context {
namespace {

using types::ContentBlock;
using types::Message;

// Puts one ToolResult block per pair, in the given order, into a single user message. The fixed
// tool name matters: the prompt test below looks for "[t0] shell: ".
Message tool_results(std::vector<std::pair<std::string, std::string>> results) {
  types::MessageContent::Blocks blocks;
  for (auto& [id, content] : results) {
    ContentBlock::ToolResult r;
    r.tool_use_id = id;
    r.tool_name = "shell";
    r.content = content;
    blocks.emplace_back(std::move(r));
  }
  return Message::user_with_blocks(std::move(blocks));
}

// `stale` tool-result messages, each followed by an assistant message, then
// `recent` more assistant turns.
std::vector<Message> history(int stale, int recent = 8) {
  std::vector<Message> out;
  // Result i lands at index 2 * i, since an assistant message follows each one. That is why the
  // tests read t0 from messages[0] and t1 from messages[2].
  for (int i = 0; i < stale; ++i) {
    out.push_back(tool_results({{"t" + std::to_string(i), "output " + std::to_string(i)}}));
    out.push_back(Message::assistant("ok"));
  }
  // Runs one time fewer than `recent` because the last "ok" above already counts as an assistant
  // turn after the newest stale result. With recent = 8, that "ok" and seven "sure" replies make
  // the eight turns that a cutoff of 8 needs.
  for (int i = 0; i < recent - 1; ++i) {
    out.push_back(Message::user("more"));
    out.push_back(Message::assistant("sure"));
  }
  return out;
}

// The message must hold blocks and the chosen one must be a tool result, as neither pointer is
// checked before use.
std::string content_of(const Message& m, std::size_t block = 0) {
  return m.content.blocks()->at(block).get_if<ContentBlock::ToolResult>()->content;
}

// One scripted attempt is enough, because a fold sends its whole batch in a single request.
std::shared_ptr<testing::ScriptedDriver> replying(std::string text) {
  return std::make_shared<testing::ScriptedDriver>(std::vector<testing::Attempt>{testing::ok(std::move(text))});
}

TEST(HistoryFold, OnlyResultsOlderThanTheCutoffAreFolded) {
  struct Case {
    std::string label;
    std::vector<Message> messages;
    std::uint32_t after, batch;
    bool calls_model;
  };
  auto pinned = history(4);
  // Pinning takes one of the four stale messages out of the count, so three are left for a batch
  // of 4 and no call is made.
  pinned[0].pinned = true;
  auto half_folded = history(4);
  // t0 already carries the fold prefix while tx is still raw. The message is passed over as a
  // whole, which again leaves three candidates for a batch of 4.
  half_folded[0] = tool_results({{"t0", "[history-fold] done"}, {"tx", "raw"}});
  // Each row is messages, cutoff, batch threshold and whether the model is asked. The first row
  // has six assistant turns and no tool results; the batch 0 row shows that one stale message is
  // enough when the threshold is zero.
  const std::vector<Case> cases = {
      {"too few assistant turns", history(0, 7), 8, 1, false},
      {"four stale results", history(4), 8, 4, true},
      {"below the batch threshold", history(3), 8, 4, false},
      {"batch 0 acts as 1", history(1), 8, 0, true},
      {"folding off", history(4), 0, 1, false},
      {"a pinned message is kept", pinned, 8, 4, false},
      {"a partly folded message is not selected", half_folded, 8, 4, false},
  };
  for (const auto& c : cases) {
    // The reply names t0 alone, even when four results are folded. That is fine here, since the
    // test looks at whether a call was made and not at the folded texts.
    auto driver = replying(R"([{"id":"t0","summary":"s"}])");
    const auto out = fold_stale_tool_results(c.messages, "m", driver, c.after, c.batch, {});
    EXPECT_EQ(driver->calls(), c.calls_model ? 1u : 0u) << c.label;
    // Without a call the history must come back equal to the input, so a skipped fold may not
    // leave partial edits.
    if (!c.calls_model) EXPECT_EQ(out.messages, c.messages) << c.label;
  }
}

TEST(HistoryFold, OneBatchedRequestCarriesEveryStaleResult) {
  auto messages = history(2);
  // 600 characters are over the 500 that the prompt carries per result, so the request holds the
  // first 500 and a truncation note.
  messages[0] = tool_results({{"t0", std::string(600, 'a')}});
  std::string accented;
  // Twice as many bytes as characters: the text is expected whole in the prompt, which shows that
  // the limit of 500 counts characters.
  for (int i = 0; i < 300; ++i) accented += "\u00e9";  // 300 characters, 600 bytes
  messages[2] = tool_results({{"t1", accented}});
  auto driver = replying(R"([{"id":"t0","summary":"listed files"},{"id":"t1","summary":"printed accents"}])");
  const auto out = fold_stale_tool_results(messages, "gpt-x", driver, 8, 1, {});
  ASSERT_EQ(driver->calls(), 1u);
  const auto request = driver->requests()[0];
  EXPECT_EQ(request.model, "gpt-x");
  EXPECT_EQ(request.sampling.max_tokens, 512u);
  const std::string prompt = request.messages->at(0).content.text_content();
  EXPECT_TRUE(prompt.starts_with("Summarise each tool execution result below in 1-2 sentences."));
  EXPECT_NE(prompt.find("\n\nResults:\n[t0] shell: " + std::string(500, 'a') + " ...[truncated]\n"), std::string::npos);
  EXPECT_NE(prompt.find("[t1] shell: " + accented + "\n"), std::string::npos);
  EXPECT_EQ(content_of(out.messages[0]), "[history-fold] listed files");
  EXPECT_EQ(content_of(out.messages[2]), "[history-fold] printed accents");
  // Replacements are keyed by tool use id and hold the final text, prefix included.
  EXPECT_EQ(out.replacements.at("t1"), "[history-fold] printed accents");
  // Both results travel in one group, while `replaced` counts the two that changed.
  EXPECT_EQ(out.groups, 1u);
  EXPECT_EQ(out.replaced, 2u);
}

TEST(HistoryFold, RepliesAreReadThroughTheirWrappers) {
  struct Case {
    std::string reply;
    std::string t0, t1;  // what each stale result becomes
    std::size_t fallback;
  };
  // A result that the reply does not cover keeps its own text behind a notice, so nothing is lost
  // when the model skips an id.
  const std::string preview0 = "[history-fold] [result preserved \u2014 summarisation omitted] output 0";
  const std::string preview1 = "[history-fold] [result preserved \u2014 summarisation omitted] output 1";
  // Code fences, a think section in mixed case and a bare object in place of an array are all
  // accepted. "[]" and "not json" give previews and do not count as fallback; an empty reply gives
  // the stub and does count.
  const std::vector<Case> cases = {
      {"```json\n[{\"id\":\"t0\",\"summary\":\"a\"},{\"id\":\"t1\",\"summary\":\"b\"}]\n```", "[history-fold] a",
       "[history-fold] b", 0},
      {"<THINK>hmm</think> [{\"id\":\"t0\",\"summary\":\"a\"},{\"id\":\"t1\",\"summary\":\"b\"}]", "[history-fold] a",
       "[history-fold] b", 0},
      {R"({"id":"t1","summary":"only one"})", preview0, "[history-fold] only one", 0},
      {"[]", preview0, preview1, 0},
      {"not json", preview0, preview1, 0},
      {"", "[history-fold] [summarisation unavailable \u2014 do not retry this tool call]",
       "[history-fold] [summarisation unavailable \u2014 do not retry this tool call]", 1},
  };
  for (const auto& c : cases) {
    // Each case needs its own driver, because a driver made by replying() has one attempt
    // scripted.
    const auto out = fold_stale_tool_results(history(2), "m", replying(c.reply), 8, 1, {});
    EXPECT_EQ(content_of(out.messages[0]), c.t0) << c.reply;
    EXPECT_EQ(content_of(out.messages[2]), c.t1) << c.reply;
    EXPECT_EQ(out.groups_used_fallback, c.fallback) << c.reply;
  }
}

TEST(HistoryFold, LargeBatchesAskForTheCappedOutputBudget) {
  auto driver = replying("[]");
  // Seventy stale results are enough to reach the cap, where the two results of the earlier test
  // asked for 512 tokens. The folded history is ignored, as the request is what matters here.
  fold_stale_tool_results(history(70), "m", driver, 8, 1, {});
  ASSERT_EQ(driver->calls(), 1u);
  EXPECT_EQ(driver->requests()[0].sampling.max_tokens, kMaxFoldOutputTokens);
}

TEST(HistoryFold, AFailedCallLeavesTheStub) {
  // A driver error ends like an empty reply: the stub replaces the raw "output 0", the group
  // counts as a fallback, and the caller gets a history and not an error.
  auto driver = std::make_shared<testing::ScriptedDriver>(
      std::vector<testing::Attempt>{testing::fail(llm::LlmError::http("down"))});
  const auto out = fold_stale_tool_results(history(1), "m", driver, 8, 1, {});
  EXPECT_EQ(content_of(out.messages[0]),
            "[history-fold] [summarisation unavailable \u2014 do not retry this tool call]");
  EXPECT_EQ(out.groups_used_fallback, 1u);
}

}  // namespace
}  // namespace corvexa::runtime::context
