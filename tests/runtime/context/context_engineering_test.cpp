// Slimming a compaction's kept tail: developer-loop aggregation and the
// removal of old reasoning.

#include "runtime/context/context_engineering.h"

#include <gtest/gtest.h>

#include "support/message_builders.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::context;
namespace {

using types::ContentBlock;
using types::Message;
using types::Role;

// Block ids are the prefix plus an index: calls("s2", {a, b}) issues s2_0 and s2_1, which
// results("s2", 2) then answers. A call and its result pair up only when both helpers get the same
// prefix and the counts agree.
Message calls(std::string id, std::vector<std::string> tools) {
  Message m;
  m.role = Role::Assistant;
  types::MessageContent::Blocks blocks;
  for (std::size_t i = 0; i < tools.size(); ++i) {
    blocks.push_back(ContentBlock::ToolUse{id + "_" + std::to_string(i), tools[i], Json::object(), std::nullopt});
  }
  m.content = std::move(blocks);
  return m;
}

// A count below the number of calls leaves the later calls unanswered, since ids run from 0
// upward. The texts are all the same, so only the ids tell two results apart.
Message results(std::string id, std::size_t count, std::string text = "done") {
  Message m;
  m.role = Role::User;
  types::MessageContent::Blocks blocks;
  for (std::size_t i = 0; i < count; ++i) {
    ContentBlock::ToolResult r;
    r.tool_use_id = id + "_" + std::to_string(i);
    r.content = text;
    blocks.push_back(r);
  }
  m.content = std::move(blocks);
  return m;
}

// `steps` steps calling `tool`, after one user message.
std::vector<Message> loop(std::size_t steps, std::string tool = "file_edit") {
  // The user message takes index 0, so step s has its call at 2s + 1 and its result at 2s + 2, and
  // the whole history has 2 * steps + 1 messages. The tests below overwrite single steps by these
  // indexes.
  std::vector<Message> out{testing::plain_message(Role::User, "fix it")};
  for (std::size_t s = 0; s < steps; ++s) {
    out.push_back(calls("s" + std::to_string(s), {tool}));
    out.push_back(results("s" + std::to_string(s), 1));
  }
  return out;
}

// All other settings keep their defaults, so a changed message count in these tests comes from
// loop aggregation.
CompactionConfig aggregating(std::uint32_t threshold) {
  CompactionConfig c;
  c.aggregate_developer_loops = true;
  c.max_loop_steps_before_aggregate = threshold;
  return c;
}

// Works only on a message that holds blocks and starts with a tool result; other content would
// dereference null.
std::string first_result(const Message& m) {
  return m.content.blocks()->front().get_if<ContentBlock::ToolResult>()->content;
}

TEST(DeveloperLoops, LongRunKeepsFirstAndLastStepWithANote) {
  auto messages = loop(6);
  // The pin is set on the first step's call, a message that aggregation keeps, to show that the
  // flag survives the rewrite around it.
  messages[1].pinned = true;
  apply_context_engineering(messages, aggregating(5), types::ReasoningEchoPolicy::None);
  // Six steps make 13 messages; the four middle steps take 8 of them away, which leaves the user
  // message and two steps.
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_TRUE(messages[1].pinned);
  // The note is appended to the first step's own result after a blank line, so the original "done"
  // is still readable.
  EXPECT_EQ(first_result(messages[2]),
            "done\n\n[DEVELOPER LOOP AGGREGATED] 4 intermediate developer-tool step(s) elided during compaction "
            "(tools: file_edit). The first and last steps are retained for context.");
  // Indexes 11 and 12 of a fresh six-step loop are the call and result of step s5: the last step
  // must come through unchanged.
  EXPECT_EQ(messages[3], loop(6)[11]);
  EXPECT_EQ(messages[4], loop(6)[12]);
}

TEST(DeveloperLoops, ThresholdsAndRunBreakers) {
  const struct {
    std::size_t steps;
    std::uint32_t threshold;
    // Four steps under a threshold of 5 stay at 9 messages, while three over a threshold of 2
    // shrink from 7 to 5. Two steps exceed a threshold of 1 but have no middle to remove, so 5
    // stay. A threshold of 0 turns aggregation off: five steps keep all 11 messages.
    std::size_t size_after;
  } cases[] = {{4, 5, 9}, {3, 2, 5}, {2, 1, 5}, {5, 0, 11}};
  for (const auto& c : cases) {
    auto messages = loop(c.steps);
    apply_context_engineering(messages, aggregating(c.threshold), types::ReasoningEchoPolicy::None);
    EXPECT_EQ(messages.size(), c.size_after) << c.steps << " steps, threshold " << c.threshold;
  }
  // A search in the middle step breaks the run: 2 + 2 steps stay.
  auto searched = loop(5);
  // Indexes 5 and 6 are step s2. Its result message is replaced as well, so that both calls are
  // answered and the search tool alone is what ends the run.
  searched[5] = calls("s2", {"file_edit", "web_search"});
  searched[6] = results("s2", 2);
  apply_context_engineering(searched, aggregating(2), types::ReasoningEchoPolicy::None);
  EXPECT_EQ(searched.size(), 11u);
  // A result answering one of two calls, or with an extra text, is no step.
  auto partial = loop(3, "shell_exec");
  // Index 4 still answers only s1_0, so s1_1 has no result. The step no longer counts, and the
  // steps on either side are too short to have a middle.
  partial[3] = calls("s1", {"shell_exec", "file_write"});
  apply_context_engineering(partial, aggregating(2), types::ReasoningEchoPolicy::None);
  EXPECT_EQ(partial.size(), 7u);
  auto extra = loop(3, "shell_exec");
  extra[4].content.blocks()->push_back(ContentBlock::Text{"note", std::nullopt});
  apply_context_engineering(extra, aggregating(2), types::ReasoningEchoPolicy::None);
  EXPECT_EQ(extra.size(), 7u);
}

TEST(DeveloperLoops, NoteNamesTheMiddleToolsSortedAndLandsInAnEmptyResult) {
  // Steps s1 and s2 are the middle here, at indexes 3 to 6. Their tools, shell_exec and then
  // file_write with apply_patch, appear in the note in alphabetical order, not in call order.
  auto messages = loop(4, "shell_exec");
  messages[3] = calls("s1", {"shell_exec"});
  messages[5] = calls("s2", {"file_write", "apply_patch"});
  messages[6] = results("s2", 2);
  // With an empty first result the note becomes the whole content, without the blank line that
  // would separate it from earlier text.
  messages[2] = results("s0", 1, "");
  apply_context_engineering(messages, aggregating(3), types::ReasoningEchoPolicy::None);
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(first_result(messages[2]),
            "[DEVELOPER LOOP AGGREGATED] 2 intermediate developer-tool step(s) elided during compaction (tools: "
            "apply_patch, file_write, shell_exec). The first and last steps are retained for context.");
}

// Carries reasoning in both forms, a separate thinking block and a tagged span inside the text, so
// one message exercises both removals.
Message thinking_reply(std::string text) {
  Message m;
  m.role = Role::Assistant;
  m.content = types::MessageContent::Blocks{ContentBlock::Thinking{"hmm", std::nullopt},
                                            ContentBlock::Text{std::move(text), std::nullopt}};
  return m;
}

TEST(ReasoningStripping, SparesTheNewestAssistantMessagesAndEchoPolicies) {
  std::vector<Message> original;
  for (int i = 0; i < 5; ++i) {
    // User messages hold the same tags to prove that stripping goes by role and leaves them alone.
    original.push_back(testing::plain_message(Role::User, "<think>user text stays</think>"));
    original.push_back(thinking_reply("<think>plan</think>answer " + std::to_string(i)));
  }
  // This message holds a plain string, not blocks. The assistant messages now sit at indexes 1, 3,
  // 5, 7, 9 and 10, and the setting of 2 spares the last two, 9 and 10.
  original.push_back(testing::plain_message(Role::Assistant, "a<think>x</think>b"));
  CompactionConfig config;
  config.strip_reasoning_after_turns = 2;

  auto echo = original;
  // Under the echo policy old reasoning has to stay, so the history must come back identical even
  // though the setting asks for stripping.
  apply_context_engineering(echo, config, types::ReasoningEchoPolicy::Echo);
  EXPECT_EQ(echo, original);

  auto messages = original;
  apply_context_engineering(messages, config, types::ReasoningEchoPolicy::None);
  ASSERT_EQ(messages.size(), original.size());
  for (int i = 0; i < 4; ++i) {
    // For the four older replies the thinking block is gone and the span is cut from the text,
    // which leaves one block reading "answer 0" to "answer 3".
    const auto& blocks = *messages[2 * i + 1].content.blocks();
    ASSERT_EQ(blocks.size(), 1u) << i;
    EXPECT_EQ(blocks[0].get_if<ContentBlock::Text>()->text, "answer " + std::to_string(i));
    EXPECT_EQ(messages[2 * i], original[2 * i]);
  }
  EXPECT_EQ(messages[9], original[9]);
  EXPECT_EQ(messages[10], original[10]);

  // A text block made only of a span disappears.
  std::vector<Message> only_span{thinking_reply("<think>all of it</think>"), testing::plain_message(Role::Assistant, "x")};
  // Sparing one message protects only the final "x". The older reply loses both its blocks, yet
  // the message itself stays, with an empty block list.
  config.strip_reasoning_after_turns = 1;
  apply_context_engineering(only_span, config, types::ReasoningEchoPolicy::None);
  EXPECT_TRUE(only_span[0].content.blocks()->empty());
}

TEST(ThinkSpans, StripAndFind) {
  const struct {
    // Tags match in any letter case, and an unclosed span runs to the end of the text. A closing
    // tag without an opener is ordinary text. Spans do not nest: in the fourth row the first
    // closing tag ends the span that holds two openers. Spaces around a span are kept, hence the
    // two between a and b.
    std::string_view in, out;
  } cases[] = {
      {"a<THINK>x</tHiNk>b", "ab"},
      {"a<think>x", "a"},
      {"a</think>b", "a</think>b"},
      {" a <think>1</think> b <think>2<think>3</think>c", " a  b c"},
      {"", ""},
      {"<think></think>", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_think_spans(c.in), c.out) << c.in;
  // An empty needle is found at position 0, and one longer than the text is never found.
  EXPECT_EQ(find_ascii_ci("abc", ""), 0u);
  EXPECT_EQ(find_ascii_ci("ab", "abc"), std::nullopt);
  EXPECT_EQ(find_ascii_ci("xxABc", "abC"), 2u);
  // The second bytes, a9 and 89, differ by 0x20, just as an ASCII letter differs from its capital,
  // so folding by that bit alone would wrongly match them.
  EXPECT_EQ(find_ascii_ci("\xc3\xa9", "\xc3\x89"), std::nullopt);  // only ASCII letters fold
}

}  // namespace
}  // namespace corvexa::runtime
