/*
 * Feeds provider error answers to run_rejection_ladder and checks which step it takes: edit the
 * request and retry, recover an answer from the error text, or give up with an LlmError. LadderRun
 * holds the request and the flags that the ladder changes, so successive reject() calls in a test
 * build on each other unless the chat is replaced. The text parsers behind these decisions are
 * also tested directly.
 */
#include "llm/openai/rejection_ladder.h"

#include <gtest/gtest.h>

namespace corvexa::llm::openai {
namespace {

struct LadderRun {
  ChatRequest chat;
  bool tools_dropped = false;
  std::vector<std::string> rejected_models;
  DefaultCompatPolicy policy;

  // The defaults describe a first attempt with retries left, so a test passes these numbers only
  // when the attempt limit matters.
  LadderOutcome reject(std::uint16_t status, std::string body, std::uint32_t attempt = 0, std::uint32_t max = 3,
                       bool streaming = false) {
    return run_rejection_ladder({status, std::move(body)}, chat, {attempt, max, streaming, &policy}, tools_dropped,
                                [this](const std::string& m) { rejected_models.push_back(m); });
  }
};

// Temperature is set so that a rejection has something to remove; nullopt leaves the request
// without a token budget.
ChatRequest chat_with(std::optional<std::uint32_t> max_tokens) {
  ChatRequest r;
  r.model = "m";
  r.max_tokens = max_tokens;
  r.temperature = 0.5F;
  return r;
}

bool retried(const LadderOutcome& o) { return std::holds_alternative<LadderRetry>(o); }

TEST(RejectionLadder, ExtractorsOfErrorTexts) {
  EXPECT_EQ(extract_max_tokens_limit("max_tokens must be <= `8192`"), 8192u);
  EXPECT_EQ(extract_max_tokens_limit("less than or equal to `+4096` please"), 4096u);
  EXPECT_EQ(extract_max_tokens_limit("must be <= `lots`"), std::nullopt);
  // The second number is the 8000 tokens in the messages, not the 9000 requested, since the
  // completion share is what can still be reduced.
  EXPECT_EQ(extract_context_overflow("This model's maximum context length is 8192 tokens. However, you requested "
                                     "9000 tokens (8000 in the messages, 1000 in the completion)."),
            (std::pair<std::uint32_t, std::uint32_t>{8192, 8000}));
  EXPECT_EQ(extract_context_overflow("maximum context length is many"), std::nullopt);
}

TEST(RejectionLadder, ParameterCasesEditTheRequest) {
  LadderRun r;
  r.chat = chat_with(100);
  ASSERT_TRUE(retried(r.reject(400, R"({"error":"temperature unsupported_parameter"})")));
  EXPECT_FALSE(r.chat.temperature);

  // The budget moves to the other field with its value of 100 intact.
  ASSERT_TRUE(retried(r.reject(400, "max_tokens is not supported, use max_completion_tokens")));
  EXPECT_FALSE(r.chat.max_tokens);
  EXPECT_EQ(r.chat.max_completion_tokens, 100u);

  // With no budget to adjust, the ladder writes in 2048.
  r.chat = chat_with(std::nullopt);
  ASSERT_TRUE(retried(r.reject(400, "bad max_tokens")));
  EXPECT_EQ(r.chat.max_tokens, 2048u);

  r.chat = chat_with(100);
  r.chat.reasoning_effort = "high";
  ASSERT_TRUE(retried(r.reject(400, "reasoning_effort: unsupported parameter")));
  EXPECT_FALSE(r.chat.reasoning_effort);
  // The list spans all four rejections above, so this also shows that only the reasoning_effort
  // one reports its model.
  EXPECT_EQ(r.rejected_models, (std::vector<std::string>{"m"}));
}

TEST(RejectionLadder, ContextWindowShrinksTheBudget) {
  LadderRun r;
  r.chat = chat_with(16000);
  ASSERT_TRUE(retried(r.reject(400, "maximum context length is 128000 tokens (120000 in the messages)")));
  // 256 tokens are held back as a margin, leaving 7744 of the 16000 asked for.
  EXPECT_EQ(r.chat.max_tokens, 128000u - 120000u - 256u);

  r.chat = chat_with(16000);
  // Here 8192 - 8000 leaves 192, less than the margin, so the outcome is an error carrying the
  // status and body.
  auto no_room = r.reject(500, "maximum context length is 8192 tokens (8000 in the messages)");
  ASSERT_TRUE(std::holds_alternative<LlmError>(no_room));
  EXPECT_EQ(std::get<LlmError>(no_room).display(),
            "API error (500): maximum context length is 8192 tokens (8000 in the messages)");
}

TEST(RejectionLadder, ToolsAndTheLastAttempt) {
  LadderRun r;
  r.chat = chat_with(100);
  r.chat.tools.push_back({"f", "d", Json::object()});
  r.chat.tool_choice = "auto";
  // Attempt 3 of 3 allows no retry, and the tools must stay untouched; the next call relies on
  // that.
  auto last = r.reject(404, "model does not support tools", 3, 3);
  ASSERT_TRUE(std::holds_alternative<LlmError>(last));
  EXPECT_FALSE(r.tools_dropped);
  ASSERT_TRUE(retried(r.reject(404, "model does not support tools", 0, 3)));
  EXPECT_TRUE(r.tools_dropped);
  EXPECT_TRUE(r.chat.tools.empty());
  // A tool choice without tools would be left dangling, so both go together.
  EXPECT_FALSE(r.chat.tool_choice);
}

TEST(RejectionLadder, GroqFailedGeneration) {
  // Ids are numbered by position in the text, and a call without arguments gets an empty object.
  auto calls = parse_groq_failed_tool_call(
      R"({"error":{"code":"tool_use_failed","failed_generation":"<function=read {\"p\":1}></function> <function=list></function>"}})");
  ASSERT_TRUE(calls);
  ASSERT_EQ(calls->tool_calls.size(), 2u);
  EXPECT_EQ(calls->tool_calls[0], (types::ToolCall{"groq_recovered_0", "read", Json{{"p", 1}}}));
  EXPECT_EQ(calls->tool_calls[1], (types::ToolCall{"groq_recovered_1", "list", Json::object()}));
  EXPECT_TRUE(calls->content.empty());
  EXPECT_EQ(calls->stop_reason, StopReason::ToolUse);

  // Text without function tags is returned with its spaces kept, but blank text or an unclosed tag
  // yields nothing.
  auto plain = parse_groq_failed_tool_call(R"({"error":{"failed_generation":"  just text "}})");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->text(), "  just text ");
  EXPECT_FALSE(parse_groq_failed_tool_call(R"({"error":{"failed_generation":"   "}})"));
  EXPECT_FALSE(parse_groq_failed_tool_call(R"({"error":{"failed_generation":"<function=x {}"}})"));

  LadderRun r;
  r.chat = chat_with(100);
  // Recovery works even with no attempts allowed, because it sends no new request.
  auto recovered = r.reject(400, R"({"error":{"code":"tool_use_failed","failed_generation":"<function=a></function>"}})",
                            0, 0);
  EXPECT_TRUE(std::holds_alternative<LadderRecovered>(recovered));
}

}  // namespace
}  // namespace corvexa::llm::openai
