/*
 * Checks how a CompletionRequest becomes the JSON body of a chat call. body_of follows the path
 * the tests share: build_request applies the rules for model, backend and reasoning,
 * request_body_value turns the result into JSON, and merge_extra_body lays the extra fields over
 * it. Many checks compare dumped text, so key order and number formatting count as well as values.
 * Tests of refused requests call build_request directly to read its error.
 */
#include "llm/openai/request_body.h"

#include <gtest/gtest.h>

namespace corvexa::llm::openai {
namespace {

using types::ContentBlock;
using types::Message;

// Starts from an empty assistant message to get the role, then replaces its content with the
// blocks.
Message assistant_blocks(std::vector<ContentBlock> blocks) {
  Message m = Message::assistant("");
  m.content = std::move(blocks);
  return m;
}

CompletionRequest base_request(std::string model) {
  CompletionRequest r;
  r.model = std::move(model);
  r.sampling.max_tokens = 100;
  r.sampling.temperature = 0.7F;
  r.messages = std::vector<Message>{Message::user("hi")};
  return r;
}

Json body_of(const CompletionRequest& r, RequestBuildContext ctx = {}) {
  auto built = build_request(ctx, r);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns Json. The failure is recorded and a null body comes back.
  EXPECT_TRUE(built) << (built ? "" : built.error().display());
  if (!built) return nullptr;
  Json body = request_body_value(*built);
  // Merging comes last so that extra fields can override what the builder wrote.
  merge_extra_body(built->extra_body, body);
  return body;
}

TEST(RequestBody, ToolConversationInWireOrder) {
  auto r = base_request("gpt-4o");
  r.system = "be brief";
  r.sampling.top_p = 0.9F;
  r.sampling.top_k = 40;  // not accepted by the standard backend
  // The tool result arrives inside a user message but leaves as a message of its own with role
  // "tool", tied to the call by its id. Its empty text becomes "(empty)".
  r.messages = std::vector<Message>{
      Message::user("weather?"),
      assistant_blocks({ContentBlock::Text{"checking", std::nullopt},
                        ContentBlock::ToolUse{"call_1", "get_weather", Json{{"city", "Oslo"}}, std::nullopt}}),
      Message::user_with_blocks({ContentBlock::ToolResult{"call_1", "get_weather", "", false, {}, std::nullopt}}),
  };
  // Offering tools also adds "tool_choice":"auto", although the request never sets a choice.
  r.tools = std::vector<types::ToolDefinition>{
      {"get_weather", "Weather by city", Json::parse(R"({"type":"object","properties":{"city":{"type":"string"}}})")}};
  // Arguments travel as a string holding JSON, hence the escaped quotes. The line with "(empty)"
  // needs the R"j( delimiter, since a parenthesis followed by a quote would end a plain raw
  // string.
  EXPECT_EQ(body_of(r).dump(),
            R"({"model":"gpt-4o","messages":[{"role":"system","content":"be brief"},{"role":"user","content":"weather?"},)"
            R"({"role":"assistant","content":"checking","tool_calls":[{"id":"call_1","type":"function","function":{"name":"get_weather","arguments":"{\"city\":\"Oslo\"}"}}]},)"
            R"j({"role":"tool","content":"(empty)","tool_call_id":"call_1"}],"max_tokens":100,"temperature":0.7,"top_p":0.9,)j"
            R"("tools":[{"type":"function","function":{"name":"get_weather","description":"Weather by city","parameters":{"type":"object","properties":{"city":{"type":"string"}}}}}],"tool_choice":"auto"})");
  const Json body = body_of(r);
  // Sampling values are floats; widened directly to double, 0.9F would print as
  // 0.8999999761581421. The body must carry the short decimal form.
  EXPECT_EQ(body["top_p"].dump(), "0.9");
  EXPECT_EQ(body["temperature"].dump(), "0.7");
  EXPECT_FALSE(body.contains("top_k"));
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "messages", "max_tokens", "temperature", "top_p", "tools",
                                            "tool_choice"}));
  // Index 3, because the system text is placed in front as message 0.
  EXPECT_EQ(body["messages"][3].dump(), R"j({"role":"tool","content":"(empty)","tool_call_id":"call_1"})j");
}

TEST(RequestBody, ModelFamilies) {
  // This family takes the budget as max_completion_tokens and gets no temperature, even though
  // base_request sets 0.7.
  auto o3 = body_of(base_request("o3-mini"));
  EXPECT_EQ(o3["max_completion_tokens"], 100);
  EXPECT_FALSE(o3.contains("max_tokens"));
  EXPECT_FALSE(o3.contains("temperature"));

  // Here the request's own sampling gives way: temperature is sent as 0.6 instead of 0.7, and
  // top_p is dropped.
  auto kimi = base_request("kimi-k2.5");
  kimi.sampling.top_p = 0.5F;
  auto kb = body_of(kimi);
  EXPECT_EQ(kb["thinking"].dump(), R"({"type":"disabled"})");
  EXPECT_EQ(kb["temperature"].dump(), "0.6");
  EXPECT_FALSE(kb.contains("top_p"));

  // An assistant turn holding only thinking keeps its place between the user turns, with empty
  // content; the thinking text is not sent.
  auto reasoner = base_request("deepseek-reasoner");
  reasoner.messages = std::vector<Message>{
      Message::user("q"),
      assistant_blocks({ContentBlock::Thinking{"hmm", std::nullopt}}),
      Message::user("again")};
  auto rb = body_of(reasoner);
  EXPECT_EQ(rb["messages"][1].dump(), R"({"role":"assistant","content":""})");
}

TEST(RequestBody, UserBlocksAndFileMarkers) {
  auto r = base_request("gpt-4o");
  // The id is what stands between the marker's prefix and its closing brackets, and an empty id
  // still counts as a marker. Text that merely ends in > stays text.
  r.messages = std::vector<Message>{Message::user_with_blocks(
      {ContentBlock::Text{"<<moonshot_file:abc>>", std::nullopt}, ContentBlock::Text{"<<moonshot_file:>>", std::nullopt},
       ContentBlock::Text{"ends with >", std::nullopt}, ContentBlock::Image{"image/png", "AAAA"}})};
  EXPECT_EQ(body_of(r)["messages"][0]["content"].dump(),
            R"([{"type":"file","file_url":{"url":"fileid://abc"}},{"type":"file","file_url":{"url":"fileid://"}},)"
            R"({"type":"text","text":"ends with >"},{"type":"image_url","image_url":{"url":"data:image/png;base64,AAAA"}}])");

  // A single text block is reduced to a plain string instead of an array of parts.
  r.messages = std::vector<Message>{Message::user_with_blocks({ContentBlock::Text{"one", std::nullopt}})};
  EXPECT_EQ(body_of(r)["messages"][0]["content"], "one");
}

TEST(RequestBody, TrailingAssistantTrimAndErrors) {
  auto r = base_request("claude-sonnet");
  r.messages = std::vector<Message>{Message::user("q"), Message::assistant("partial")};
  // For this model a trailing assistant message is cut, leaving one of two; gpt-4o keeps it.
  EXPECT_EQ(body_of(r)["messages"].size(), 1u);
  r.model = "gpt-4o";
  EXPECT_EQ(body_of(r)["messages"].size(), 2u);
  // A trailing assistant message of spaces alone is removed even for gpt-4o.
  r.messages = std::vector<Message>{Message::user("q"), Message::assistant("   ")};
  EXPECT_EQ(body_of(r)["messages"].size(), 1u);

  // Removing the blank message leaves nothing to send, so the builder fails by itself, with status
  // 0 in place of an HTTP status.
  r.messages = std::vector<Message>{Message::assistant("")};
  auto empty = build_request({}, r);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(),
            "API error (0): Cannot send request with no messages \u2014 this usually means aggressive history "
            "trimming emptied the conversation");

  // Spaces count as an empty model. The messages are still the ones that failed above, so this
  // also shows that the model is checked before them.
  r.model = "  ";
  r.radur_id = "a1";
  auto blank = build_request({}, r);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().display(),
            "HTTP error: refusing to send an empty model (agent=Some(\"a1\"), session=None, step=None)");
}

TEST(RequestBody, ReasoningEffortFromBudget) {
  struct Case {
    std::uint32_t budget;
    std::optional<std::string> effort;
  };
  // Each pair sits on a boundary: below 1024 sends no effort, up to 4096 is low, up to 16384 is
  // medium, and anything higher is high.
  const Case cases[] = {{1023, std::nullopt}, {1024, "low"}, {4096, "low"}, {4097, "medium"},
                        {16384, "medium"},    {16385, "high"}};
  for (const auto& c : cases) {
    auto r = base_request("gpt-4o");
    r.thinking = types::ThinkingConfig{c.budget, false, std::nullopt};
    auto body = body_of(r);
    if (c.effort) {
      EXPECT_EQ(body["reasoning_effort"], *c.effort) << c.budget;
    } else {
      EXPECT_FALSE(body.contains("reasoning_effort")) << c.budget;
    }
  }
  auto r = base_request("gpt-4o");
  // The explicit mode wins over the budget, as 2000 alone would give low. With the OpenRouter
  // address, the effort goes into a nested "reasoning" object.
  r.thinking = types::ThinkingConfig{2000, false, types::ReasoningMode::Max};
  EXPECT_EQ(body_of(r, {"https://openrouter.ai/api/v1"})["reasoning"].dump(), R"({"effort":"xhigh"})");
  // The true flag marks reasoning_effort as already rejected, so the field is left out despite the
  // thinking settings.
  EXPECT_FALSE(body_of(r, {"http://x", SamplingBackend::Standard, true}).contains("reasoning_effort"));
}

TEST(RequestBody, ExtraBodyMerge) {
  auto body = Json::parse(R"({"model":"m","temperature":0.7,"reasoning_effort":"low","stream":true})");
  // An existing key keeps its place and takes the new value, as temperature does. A "reasoning"
  // object pushes out reasoning_effort, and the last key at that point, zeta, moves into the gap;
  // reasoning is then appended, which gives the order checked below.
  merge_extra_body(Json::parse(R"({"zeta":1,"temperature":0.2,"reasoning":{"effort":"high"}})"), body);
  EXPECT_EQ(body.dump(), R"({"model":"m","temperature":0.2,"zeta":1,"stream":true,"reasoning":{"effort":"high"}})");
}

TEST(RequestBody, SamplingBackends) {
  auto r = base_request("llama");
  r.sampling.top_k = 40;
  r.sampling.min_p = 0.05F;
  r.sampling.repeat_penalty = 1.1F;
  // The same penalty is named repetition_penalty for vLLM and repeat_penalty for LM Studio, which
  // also gets no min_p.
  auto vllm = body_of(r, {"http://x", SamplingBackend::Vllm});
  EXPECT_EQ(vllm["top_k"], 40);
  EXPECT_EQ(vllm["min_p"].dump(), "0.05");
  EXPECT_EQ(vllm["repetition_penalty"].dump(), "1.1");
  EXPECT_FALSE(vllm.contains("repeat_penalty"));
  auto lm = body_of(r, {"http://x", SamplingBackend::LmStudio});
  EXPECT_EQ(lm["repeat_penalty"].dump(), "1.1");
  EXPECT_FALSE(lm.contains("min_p"));
}

TEST(RequestBody, ReasoningControlTableIsFirstMatchWins) {
  struct Case {
    std::string model;
    std::string base_url;
    bool rejected;
    std::optional<std::string> thinking;  // the "thinking" value as JSON text
    bool effort;                          // "reasoning_effort" present
  };
  // The kimi rule applies whether or not effort was rejected, and deepseek-reasoner gets neither
  // field. Only for o3-mini does the rejected flag decide.
  const Case cases[] = {
      {"kimi-k2.5", "", true, R"({"type":"disabled"})", false},
      {"kimi-k2.5", "", false, R"({"type":"disabled"})", false},
      {"deepseek-reasoner", "", false, std::nullopt, false},
      {"o3-mini", "", true, std::nullopt, false},
      {"o3-mini", "", false, std::nullopt, true},
  };
  for (const auto& c : cases) {
    auto r = base_request(c.model);
    r.thinking = types::ThinkingConfig{};
    r.thinking->budget_tokens = 2048;
    const Json body = body_of(r, RequestBuildContext{c.base_url, SamplingBackend::Standard, c.rejected});
    // Comparing optionals tells a missing field apart from one with the wrong value.
    EXPECT_EQ(body.contains("thinking") ? std::optional(body["thinking"].dump()) : std::nullopt, c.thinking) << c.model;
    EXPECT_EQ(body.contains("reasoning_effort"), c.effort) << c.model << " rejected=" << c.rejected;
  }
}

TEST(RequestBody, InvalidUtf8InTheHistoryIsReplacedNotThrown) {
  auto r = base_request("gpt-4o");
  // 0xFF can never occur in UTF-8, and 0xC3 opens a two-byte character whose second byte is
  // absent.
  r.messages = std::vector<Message>{
      Message::user("bad \xFF byte"),
      assistant_blocks({ContentBlock::ToolUse{"call_1", "write", Json{{"path", "a\xC3"}}, std::nullopt}}),
      Message::user_with_blocks({ContentBlock::ToolResult{"call_1", "write", "ok", false, {}, std::nullopt}}),
  };
  auto built = build_request({}, r);
  ASSERT_TRUE(built) << built.error().display();
  const auto& call = built->messages[1].tool_calls.at(0);
  // Arguments are already serialized while the request is built, so the replacement character,
  // bytes EF BF BD, must be in place at this point.
  EXPECT_EQ(call.function.arguments, "{\"path\":\"a\xEF\xBF\xBD\"}");
  std::string text;
  // By default dump() throws on invalid UTF-8; the replace handler substitutes the same character.
  EXPECT_NO_THROW(text = request_body_value(*built).dump(-1, ' ', false, Json::error_handler_t::replace));
  EXPECT_NE(text.find("bad \xEF\xBF\xBD byte"), std::string::npos) << text;
}

}  // namespace
}  // namespace corvexa::llm::openai
