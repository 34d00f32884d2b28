#include "llm/openai/compat_policy.h"

#include <gtest/gtest.h>

namespace corvexa::llm::openai {
namespace {

TEST(CompatPolicy, ToolRejectionDefaultAndGateway) {
  struct Case {
    std::uint16_t status;
    std::string_view body;
    bool by_default;
    bool by_gateway;
  };
  const Case cases[] = {
      {500, "anything", true, false},
      {502, "upstream internal error", true, false},
      {404, "this model does not support tool use", true, true},
      {400, "bad tool schema", false, false},
      {400, "function calling not supported", true, true},
      {503, "tool not supported", false, false},
      {500, "tool not supported", true, false},
      {400, "tool not supported", true, true},
  };
  DefaultCompatPolicy def;
  OstrelPolicy gateway;
  for (const auto& c : cases) {
    EXPECT_EQ(def.looks_like_tool_rejection(c.status, c.body), c.by_default) << c.status << " " << c.body;
    EXPECT_EQ(gateway.looks_like_tool_rejection(c.status, c.body), c.by_gateway) << c.status << " " << c.body;
  }
  EXPECT_EQ(def.provider_label(), "openai");
  EXPECT_EQ(gateway.provider_label(), "ostrel");
}

TEST(CompatPolicy, ToolCallIds) {
  DefaultCompatPolicy def;
  OstrelPolicy gateway;
  EXPECT_EQ(def.resolve_tool_call_id("call_1", "f", 0), "call_1");
  EXPECT_EQ(def.resolve_tool_call_id("", "f", 0), std::nullopt);
  EXPECT_EQ(def.resolve_tool_call_id("call_1", "", 0), std::nullopt);
  EXPECT_EQ(def.synthesize_streamed_tool_call_id("", "f", 2), std::nullopt);
  EXPECT_EQ(gateway.synthesize_streamed_tool_call_id("", "f", 2), "call_stream_2");
  EXPECT_EQ(gateway.resolve_tool_call_id("", "", 2), std::nullopt);
  EXPECT_EQ(resolve_streamed_tool_call_id("call_9", "read_file", 3), "call_9");
  EXPECT_EQ(resolve_streamed_tool_call_id("", "read_file", 3), "call_stream_3");
  EXPECT_EQ(resolve_streamed_tool_call_id("call_9", "", 3), std::nullopt);
}

TEST(CompatPolicy, GatewayRoundsSamplingToTwoDecimals) {
  auto body = Json::parse(
      R"({"model":"m","temperature":0.735,"top_p":0.999,"frequency_penalty":0.7,"presence_penalty":1,"top_k":40,"min_p":"0.123"})");
  OstrelPolicy{}.normalize_request_body(body);
  EXPECT_EQ(body.dump(),
            R"({"model":"m","temperature":0.74,"top_p":1.0,"frequency_penalty":0.7,"presence_penalty":1,"top_k":40,"min_p":"0.123"})");

  auto array = Json::parse("[0.735]");
  OstrelPolicy{}.normalize_request_body(array);
  EXPECT_EQ(array.dump(), "[0.735]");

  auto untouched = Json::parse(R"({"temperature":0.735})");
  DefaultCompatPolicy{}.normalize_request_body(untouched);
  EXPECT_EQ(untouched.dump(), R"({"temperature":0.735})");
}

}  // namespace
}  // namespace corvexa::llm::openai
