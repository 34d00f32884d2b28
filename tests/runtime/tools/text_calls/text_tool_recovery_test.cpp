// Recovery of tool calls written as text: each form, the pass order with its
// duplicate rule, and bounded work on hostile replies.

#include "runtime/tools/text_calls/text_tool_recovery.h"

#include <gtest/gtest.h>

namespace corvexa::runtime {
using namespace corvexa::runtime::tools::text_calls;
namespace {

// Recovery accepts only names found in this list. The "limit" schema drives the typed case below,
// while shell_exec declares no properties, so its parameters stay text.
class Recovery : public ::testing::Test {
 protected:
  std::vector<types::ToolCall> recover(std::string_view text) const { return recover_text_tool_calls(text, tools_); }

  std::vector<types::ToolDefinition> tools_ = {
      {"web_search", "Searches", Json::parse(R"({"properties":{"limit":{"type":"integer"}}})")},
      {"shell_exec", "Runs", Json::parse(R"({"type":"object"})")},
  };
};

TEST_F(Recovery, NothingToRecover) {
  EXPECT_TRUE(recover("").empty());
  EXPECT_TRUE(recover("Just a plain answer without markup.").empty());
}

TEST_F(Recovery, FunctionEqualsBlocksKeepDuplicates) {
  const std::string block = R"(<function=web_search>{"query":"weather"}</function>)";
  // Two equal blocks of the same form are two intended calls; equal calls are dropped only between
  // passes, as LaterPassesDropDuplicates shows.
  auto calls = recover(block + "\n" + block);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "web_search");
  EXPECT_EQ(calls[0].input, Json::parse(R"({"query":"weather"})"));
  EXPECT_TRUE(calls[0].id.starts_with(kRecoveredCallIdPrefix));
  EXPECT_EQ(calls[0].id.size(), kRecoveredCallIdPrefix.size() + 36);
  // Ids are made per call and not from the content, so even identical calls can be told apart.
  EXPECT_NE(calls[0].id, calls[1].id);
  // The name is not trimmed: the blank after "=" makes it one that matches no tool.
  EXPECT_TRUE(recover(R"(<function= web_search>{"query":"x"}</function>)").empty());
}

TEST_F(Recovery, ParameterElementsTypedBySchema) {
  // "limit" becomes the number 5 through the schema, while "query" has no entry there and stays
  // text, minus the line breaks around it.
  auto calls = recover(
      "<function=web_search>\n<parameter=query>\nweather\n</parameter>\n<parameter=limit>5</parameter>\n</function>");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].input, Json::parse(R"({"query":"weather","limit":5})"));
  // Here the name is plain text after the tag and ends where the first parameter element begins.
  calls = recover("<function>shell_exec<parameter=command>ls</parameter></function>");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].input, Json::parse(R"({"command":"ls"})"));
}

TEST_F(Recovery, EachForm) {
  struct Case {
    std::string text;
    std::string name;
    Json input;
  };
  // In the arrow form a flag with no value, such as --verbose, becomes true, and a quoted value
  // loses its quotes. In the attribute form "&amp;lt;" ends up as "<" but "&amp;quot;" stops at
  // "&quot;"; a bare quote there would end the JSON string early.
  const std::vector<Case> cases = {
      {R"(<tool>shell_exec {"command":"ls"}</tool>)", "shell_exec", Json::parse(R"({"command":"ls"})")},
      {"```\nshell_exec {\"command\": \"ls\"}\n```", "shell_exec", Json::parse(R"({"command":"ls"})")},
      {R"(Run `shell_exec {"command":"ls"}` now)", "shell_exec", Json::parse(R"({"command":"ls"})")},
      {R"([TOOL_CALL]{"name":"web_search","arguments":{"q":"a"}}[/TOOL_CALL])", "web_search",
       Json::parse(R"({"q":"a"})")},
      {R"([TOOL_CALL]{tool => "shell_exec", args => {--command "ls -la" --verbose}}[/TOOL_CALL])", "shell_exec",
       Json::parse(R"({"command":"ls -la","verbose":true})")},
      {R"([TOOL_CALL]tool=>shell_exec, args=>{"command":"pwd"}[/TOOL_CALL])", "shell_exec",
       Json::parse(R"({"command":"pwd"})")},
      {R"(<tool_call>{"name":"web_search","arguments":"{\"q\":\"b\"}"}</tool_call>)", "web_search",
       Json::parse(R"({"q":"b"})")},
      {R"(<function name="web_search" parameters="{&quot;q&quot;:&quot;a&amp;lt;b&amp;quot;&quot;}"/>)",
       "web_search", Json::parse(R"({"q":"a<b&quot;"})")},
      {R"(I will call {"name":"shell_exec","arguments":{"command":"id"}} now)", "shell_exec",
       Json::parse(R"({"command":"id"})")},
  };
  for (const auto& c : cases) {
    auto calls = recover(c.text);
    // Exactly one call is required, so a text that two passes can both read must not be reported
    // twice.
    ASSERT_EQ(calls.size(), 1u) << c.text;
    EXPECT_EQ(calls[0].name, c.name) << c.text;
    EXPECT_EQ(calls[0].input, c.input) << c.text;
  }
}

TEST_F(Recovery, UnknownToolsAndBrokenBodiesAreSkipped) {
  EXPECT_TRUE(recover(R"(<function=rm_rf>{}</function>)").empty());
  EXPECT_TRUE(recover(R"(<function=shell_exec>{not json</function>)").empty());
  EXPECT_TRUE(recover(R"(<tool_call>{"name":"rm_rf"}</tool_call>)").empty());
  // The text before the object must be a single tool name, so two words in backticks are taken as
  // ordinary code.
  EXPECT_TRUE(recover("`two words {\"a\":1}`").empty());
}

TEST_F(Recovery, LaterPassesDropDuplicates) {
  // The fenced block and the tagged object give the same name and input, so the later find is
  // discarded.
  auto calls = recover("```\nshell_exec {\"command\":\"ls\"}\n```\n"
                       R"(<tool_call>{"name":"shell_exec","arguments":{"command":"ls"}}</tool_call>)");
  ASSERT_EQ(calls.size(), 1u);
}

TEST_F(Recovery, BareObjectsOnlyWhenNothingElseMatched) {
  // The bare object names a valid tool, yet it is ignored because the tagged form already gave a
  // call; it may just be part of the prose.
  auto calls = recover(R"(<tool_call>{"name":"web_search","arguments":{}}</tool_call> and )"
                       R"({"name":"shell_exec","arguments":{"command":"id"}})");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "web_search");
  // The outer object is not a call, so the search goes on inside it and finds the nested one.
  calls = recover(R"({"wrapper": {"name":"shell_exec","arguments":{"command":"id"}}})");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "shell_exec");
}

// Replies built to make a naive scan quadratic: each must finish at once
// (the ASan build makes a quadratic pass over these take minutes).
TEST_F(Recovery, HostileRepliesStayLinear) {
  const std::size_t n = 200'000;
  // Each brace could start an object that never ends; searching for the end anew from each one
  // would cost about n * n / 2 steps.
  std::string open_braces(n, '{');
  std::string nested;
  // Here 20,000 objects sit inside one another and each one is balanced, so rescanning every level
  // would again be quadratic.
  for (std::size_t i = 0; i < n / 10; ++i) nested += "{\"a\":";
  nested += "1";
  nested += std::string(n / 10, '}');
  std::string tags;
  // The tag is 12 bytes long, so this makes about 200,000 bytes of openers, none of them with a
  // closing tag.
  for (std::size_t i = 0; i < n / 12; ++i) tags += "<function=x>";
  std::string flags = "[TOOL_CALL]tool => shell_exec args => {";
  for (std::size_t i = 0; i < n / 8; ++i) flags += "--k v ";
  flags += "[/TOOL_CALL]";
  // Results are dropped because only finishing in time matters here, and the test sets no time
  // limit of its own.
  for (const std::string& text : {open_braces, nested, tags, flags}) {
    (void)recover(text);
  }
  // The 25,000 flags share one key and the brace never closes, yet the text still counts as a
  // single call.
  EXPECT_EQ(recover(flags).size(), 1u);
}

}  // namespace
}  // namespace corvexa::runtime
