/*
 * Checks how text with think tags is split into visible text and reasoning, both on fragments as
 * they stream in and on a finished text. ThinkFilter returns actions from push and holds a
 * possible partial tag, so flush must follow the last fragment to release what is still held.
 * extract_think_tags sees the whole text at once and can therefore also trim it and join its
 * blocks.
 */
#include "llm/openai/think_filter.h"

#include <gtest/gtest.h>

namespace corvexa::llm::openai {
namespace {

using K = FilterAction::Kind;

// Adjacent actions of one kind are not merged, so the expected lists also fix where the filter
// cuts its output.
std::vector<FilterAction> push_all(ThinkFilter& f, std::initializer_list<std::string_view> fragments) {
  std::vector<FilterAction> out;
  for (auto p : fragments) {
    auto got = f.push(p);
    out.insert(out.end(), got.begin(), got.end());
  }
  if (auto rest = f.flush()) out.push_back(*rest);
  return out;
}

TEST(ThinkFilter, SplitsStreamedFragments) {
  struct Case {
    std::initializer_list<std::string_view> fragments;
    std::vector<FilterAction> expected;
  };
  // In the second case "a<thi" gives "a" and holds "<thi"; "nk>b</th" completes the opening tag,
  // gives "b" and holds "</th".
  const Case cases[] = {
      {{"<think>plan</think>answer"}, {{K::Thinking, "plan"}, {K::Text, "answer"}}},
      {{"a<thi", "nk>b</th", "ink>c"}, {{K::Text, "a"}, {K::Thinking, "b"}, {K::Text, "c"}}},
      {{"<think></think>x"}, {{K::Text, "x"}}},
      {{"<think>never closed", " more"}, {{K::Thinking, "never closed"}, {K::Thinking, " more"}}},
      {{"x <"}, {{K::Text, "x "}, {K::Text, "<"}}},
      {{"<b>bold"}, {{K::Text, "<b>bold"}}},
      {{"</think> stray"}, {{K::Text, "</think> stray"}}},
  };
  for (const auto& c : cases) {
    ThinkFilter f;
    EXPECT_EQ(push_all(f, c.fragments), c.expected);
  }
}

TEST(ThinkFilter, HoldsAPartialTagUntilTheNextFragment) {
  ThinkFilter f;
  EXPECT_TRUE(f.push("<thi").empty());
  EXPECT_EQ(f.push("nk>deep"), (std::vector<FilterAction>{{K::Thinking, "deep"}}));
  EXPECT_EQ(f.push("er</thi"), (std::vector<FilterAction>{{K::Thinking, "er"}}));
  // The held tail never became a closing tag, so it counts as thinking, the mode the filter is
  // still in.
  EXPECT_EQ(f.flush(), (FilterAction{K::Thinking, "</thi"}));
  EXPECT_EQ(f.flush(), std::nullopt);
}

TEST(ExtractThinkTags, Cases) {
  struct Case {
    std::string_view text;
    std::string_view visible;
    std::optional<std::string> reasoning;
  };
  // Blocks are joined by a blank line, and blank reasoning counts as none. An unclosed block is
  // taken as reasoning to the end of the text, but in the cases where a stray closing tag stays
  // visible before it, it is left as text.
  const Case cases[] = {
      {"<think>a</think>b", "b", "a"},
      {"  <think>  </think>  b  ", "b", std::nullopt},
      {"<think>r1</think>mid<think>r2</think>end", "midend", "r1\n\nr2"},
      {"Answer<think> cut off ", "Answer", "cut off"},
      {"<think>a<think>b</think>c</think>", "c</think>", "a<think>b"},
      {"</think>x<think>y", "</think>x<think>y", std::nullopt},
      {" plain ", "plain", std::nullopt},
      // A tag formed where a block was cut out still counts, and so does one
      // that closes across the cut.
      {"<thi<think>x</think>nk>y</think>z", "z", "x\n\ny"},
      {"a</thi<think>x</think>nk>b<think>c", "a</think>b<think>c", "x"},
      {"<think>a</think>b<think>c</think>d<think>e", "bd", "a\n\nc\n\ne"},
  };
  for (const auto& c : cases) {
    auto got = extract_think_tags(c.text);
    EXPECT_EQ(got.visible, c.visible) << c.text;
    EXPECT_EQ(got.reasoning, c.reasoning) << c.text;
  }
}

}  // namespace
}  // namespace corvexa::llm::openai
