#include "llm/openai/chat_records.h"

#include <gtest/gtest.h>

#include "core/serde/json_direct.h"
#include "core/serde/serde.h"

namespace corvexa::llm::openai {
namespace {

// Replies are read from their text as the driver reads them, straight from
// the text, which answers as the tree reader does, refusals included.
std::expected<ChatResponse, serde::Error> read(std::string_view text) {
  auto direct = serde::from_json_direct<ChatResponse>(text);
  const auto tree = serde::from_json<ChatResponse>(text);
  EXPECT_EQ(direct.has_value(), tree.has_value()) << text;
  if (direct && tree) {
    EXPECT_EQ(serde::to_json(*direct), serde::to_json(*tree)) << text;
  } else if (!direct && !tree) {
    EXPECT_EQ(direct.error().display(), tree.error().display()) << text;
    EXPECT_EQ(direct.error().path_text(), tree.error().path_text()) << text;
  }
  return direct;
}

TEST(ChatResponseRecords, ReadsAFullReplyAndSkipsUnknownKeys) {
  auto r = read(R"({"id":"x","system_fingerprint":"fp","choices":[{"index":0,"logprobs":null,
      "message":{"role":"assistant","content":null,"refusal":null,"reasoning_content":"hmm",
      "tool_calls":[{"id":"call_1","type":"function","function":{"name":"f","arguments":"{\"a\":1}"}}]},
      "finish_reason":"tool_calls"}],
      "usage":{"prompt_tokens":10,"completion_tokens":5,"prompt_tokens_details":{}}})");
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->choices.size(), 1u);
  const auto& m = r->choices[0].message;
  EXPECT_EQ(m.content, std::nullopt);
  EXPECT_EQ(m.reasoning_content, "hmm");
  ASSERT_TRUE(m.tool_calls);
  EXPECT_EQ((*m.tool_calls)[0], (ChatToolCall{"call_1", "function", {"f", R"({"a":1})"}}));
  EXPECT_EQ(r->choices[0].finish_reason, "tool_calls");
  ASSERT_TRUE(r->usage);
  EXPECT_EQ(r->usage->prompt_tokens, 10u);
  ASSERT_TRUE(r->usage->prompt_tokens_details);
  EXPECT_EQ(r->usage->prompt_tokens_details->cached_tokens, 0u);
  EXPECT_EQ(r->usage->prompt_cache_hit_tokens, 0u);
  // Such a reply does not need the tree at all.
  EXPECT_TRUE(serde::read_json_direct<ChatResponse>(R"({"id":"x","choices":[{"index":0,"logprobs":null,
      "message":{"role":"assistant","content":"hi","tool_calls":[{"id":"c","type":"function",
      "function":{"name":"f","arguments":"{}"}}]},"finish_reason":"stop"}],"usage":{"prompt_tokens":1,"completion_tokens":2}})"));
}

TEST(ChatResponseRecords, AbsentAndNullOptionals) {
  auto empty_choices = read(R"({"choices":[],"usage":null})");
  ASSERT_TRUE(empty_choices);
  EXPECT_TRUE(empty_choices->choices.empty());
  EXPECT_FALSE(empty_choices->usage);
}

TEST(ChatResponseRecords, Failures) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  const Case cases[] = {
      {"{}", "missing field `choices`"},
      {R"({"choices":[{"message":null}]})", "invalid type: null, expected struct OaiResponseMessage"},
      {R"({"choices":[],"usage":{"prompt_tokens":1}})", "missing field `completion_tokens`"},
      {R"({"choices":[{"message":{"tool_calls":[{"id":"a","function":{"name":"f","arguments":"{}"}}]}}]})",
       "missing field `type`"},
  };
  for (const auto& c : cases) {
    auto r = read(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
  EXPECT_FALSE(read(R"({"choices":[],"usage":{"prompt_tokens":12.0,"completion_tokens":1}})"));
  EXPECT_FALSE(read(R"({"choices":[{"message":{"content":[{"type":"text","text":"x"}]}}]})"));
  EXPECT_FALSE(read(
      R"({"choices":[{"message":{"tool_calls":[{"id":"a","type":"function","function":{"name":"f","arguments":{}}}]}}]})"));
}

TEST(ChatResponseRecords, DuplicateKeysAndShortArraysAreRefused) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  const Case cases[] = {
      {R"({"choices":[],"choices":[]})", "duplicate field `choices`"},
      {R"({"choices":[{"message":{"content":"a","content":"b"}}]})", "duplicate field `content`"},
      {R"([[]])", "invalid length 1, expected struct OaiResponse with 2 elements"},
      {R"({"choices":[[{"content":"x"}]]})", "invalid length 1, expected struct OaiChoice with 2 elements"},
      {R"({"choices":[],"usage":[1,2]})", "invalid length 2, expected struct OaiUsage with 4 elements"},
  };
  for (const auto& c : cases) {
    auto r = read(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
  auto whole = read(R"([[[[null,null,null],null]],[1,2,null,0]])");
  ASSERT_TRUE(whole) << whole.error().display();
  EXPECT_EQ(whole->usage->completion_tokens, 2u);
}

}  // namespace
}  // namespace corvexa::llm::openai
