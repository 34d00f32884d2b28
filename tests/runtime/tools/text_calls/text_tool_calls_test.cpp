// The readers of tool calls written as text: opener test, object end, JSON
// call objects, parameter elements, the markup-only test and the log form of
// a raw reply.

#include "runtime/tools/text_calls/text_tool_calls.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::tools::text_calls;
namespace {

// Streamed text can be judged before it is complete: the empty string and the unfinished "<|tool"
// still pass because neither rules an opener out, and text after a finished tag does not cancel
// the match.
TEST(TextToolCalls, OpenerTest) {
  EXPECT_TRUE(could_be_tool_call_opener(""));
  EXPECT_TRUE(could_be_tool_call_opener("<|tool"));
  EXPECT_TRUE(could_be_tool_call_opener("<tool_call>{"));
  EXPECT_FALSE(could_be_tool_call_opener("[tool_call]"));
  EXPECT_FALSE(could_be_tool_call_opener("Hello there"));
}

TEST(TextToolCalls, JsonCallObject) {
  const std::vector<std::string> names = {"web_search", "shell_exec"};
  // The arguments arrive as a JSON string, so they are parsed a second time and come back as an
  // object.
  auto call = parse_json_tool_call_object(R"({"name":"web_search","arguments":"{\"q\":\"x\"}"})", names);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->first, "web_search");
  EXPECT_EQ(call->second, Json::parse(R"({"q":"x"})"));
  // "function" also serves as the name key. An arguments string that does not parse becomes an
  // empty object, so the call itself is kept.
  call = parse_json_tool_call_object(R"({"function":"shell_exec","arguments":"not json"})", names);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->second, Json::object());
  // Blanks around the object are tolerated, "tool" names the call too, and absent arguments count
  // as an empty object.
  call = parse_json_tool_call_object(R"( {"tool":"shell_exec"} )", names);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->second, Json::object());
  // With both "args" and "input" present, "args" wins, and its array is passed on without being
  // forced into an object.
  call = parse_json_tool_call_object(R"({"name":"web_search","args":[1,2],"input":{"x":1}})", names);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->second, Json::parse("[1,2]"));
  // In order: a name not in the list, an array around the object, a non-string "name" that is not
  // passed over for the valid "function", and text after the closing brace.
  for (const char* refused : {R"({"name":"rm_rf"})", R"([{"name":"web_search"}])",
                              R"({"name":3,"function":"web_search"})", R"({"name":"web_search"} x)"}) {
    EXPECT_FALSE(parse_json_tool_call_object(refused, names)) << refused;
  }
}

TEST(TextToolCalls, ParameterBodyTypedBySchema) {
  const std::string body = "<parameter=n>\n42\n</parameter>";
  const Json integer = Json::parse(R"({"properties":{"n":{"type":"integer"}}})");
  const Json number = Json::parse(R"({"properties":{"n":{"type":"number"}}})");
  const Json boolean = Json::parse(R"({"properties":{"n":{"type":"boolean"}}})");
  EXPECT_EQ(parse_parameter_style_body(body, &integer)->at("n"), Json(42));
  EXPECT_TRUE(parse_parameter_style_body(body, &integer)->at("n").is_number_integer());
  // The stored kind matters here: the same text 42 becomes a float under "number" but an integer
  // under "integer".
  EXPECT_TRUE(parse_parameter_style_body(body, &number)->at("n").is_number_float());
  EXPECT_EQ(parse_parameter_style_body(body, nullptr)->at("n"), Json("42"));
  // A value that does not fit its declared type stays text instead of failing the whole body.
  EXPECT_EQ(parse_parameter_style_body(body, &boolean)->at("n"), Json("42"));
  // Only line breaks are stripped, so the leading blank stays, and it also keeps the text from
  // being read as an integer.
  EXPECT_EQ(parse_parameter_style_body("<parameter=n> 42</parameter>", &integer)->at("n"), Json(" 42"));
  EXPECT_EQ(parse_parameter_style_body("<parameter=n>+7</parameter>", &integer)->at("n"), Json(7));
  EXPECT_EQ(parse_parameter_style_body("<parameter=n>true</parameter>", &boolean)->at("n"), Json(true));
  // JSON has no infinity, so "inf" stays a string even where the schema asks for a number.
  EXPECT_EQ(parse_parameter_style_body("<parameter=n>inf</parameter>", &number)->at("n"), Json("inf"));
  EXPECT_FALSE(parse_parameter_style_body("<parameter=  >x</parameter>", nullptr));
  // The second "a" overwrites the first, and "c", which is never closed, is dropped without losing
  // the parameters before it.
  EXPECT_EQ(*parse_parameter_style_body("<parameter=a>1</parameter><parameter=b>2</parameter><parameter=a>3"
                                        "</parameter><parameter=c>open",
                                        nullptr),
            Json::parse(R"({"a":"3","b":"2"})"));
  // One line break goes from each end, with "\r\n" taken as a unit; the second pair on each side
  // belongs to the value.
  EXPECT_EQ(parse_parameter_style_body("<parameter=a>\r\n\r\nx\r\n\r\n</parameter>", nullptr)->at("a"),
            Json("\r\nx\r\n"));
}

TEST(TextToolCalls, SchemaOfFirstToolWithTheName) {
  const std::vector<types::ToolDefinition> tools = {{"t", "first", Json::parse(R"({"a":1})")},
                                                    {"t", "second", Json::parse(R"({"a":2})")}};
  ASSERT_NE(tool_input_schema("t", tools), nullptr);
  EXPECT_EQ(tool_input_schema("t", tools)->at("a"), Json(1));
  // Names match by exact case, and a miss gives a null pointer, so callers must test before
  // reading the schema.
  EXPECT_EQ(tool_input_schema("T", tools), nullptr);
}

TEST(TextToolCalls, MarkupOnlyReplies) {
  struct Case {
    std::string text;
    bool markup_only;
  };
  // Markup may be broken or repeated, but prose before or after it makes the reply worth keeping.
  // An empty reply is not markup, so it is left empty.
  const std::vector<Case> cases = {
      {"   <tool_call>{\"name\": broken", true},
      {"<tool_call>{}</tool_call> done", false},
      {"Sure. <tool_call>{}</tool_call>", false},
      {"<|tool_call|>{}<|/tool_call|>", true},
      {"<function=x>{}</function>\n<tool>y{}</tool>  ", true},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_markup_only_tool_call_reply(c.text), c.markup_only) << c.text;
    EXPECT_EQ(replace_unrecoverable_tool_call_reply(c.text),
              c.markup_only ? std::string(kUnrecoverableToolCallReply) : c.text);
  }
  EXPECT_EQ(kUnrecoverableToolCallReply.size(), 154u);
}

TEST(TextToolCalls, LoggedReplacementRedactsTheRawText) {
  testing::LogCapture log(core::log::Level::Warn);
  EXPECT_FALSE(replace_unrecoverable_tool_call_reply_logged("plain answer", "r", "s", 2));
  auto replaced = replace_unrecoverable_tool_call_reply_logged("<tool_call>{\"mail\":\"bob@example.com\"", "r", "s", 2);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(*replaced, kUnrecoverableToolCallReply);
  const std::string text = log.text();
  EXPECT_NE(text.find("Unrecoverable tool-call reply replaced with honest fallback"), std::string::npos);
  EXPECT_EQ(text.find("bob@example.com"), std::string::npos);
}

TEST(TextToolCalls, LogFormCutsAtCharacterBoundary) {
  const std::string long_text(2500, 'a');
  EXPECT_EQ(redact_and_truncate_for_log(long_text, 2000), std::string(2000, 'a') + "... [+500 bytes]");
  // The text is 2001 bytes and the limit falls inside the é, so the cut backs up to 1999. The
  // suffix counts from the limit, 2001 - 2000 = 1, although two bytes were dropped.
  std::string accented = std::string(1999, 'a') + "é";  // the é straddles the limit
  EXPECT_EQ(redact_and_truncate_for_log(accented, 2000), std::string(1999, 'a') + "... [+1 bytes]");
  // Tab, DEL and the two-byte U+0085 each become one space. The literal is split because "c" is a
  // hex digit and would otherwise be read as part of the \x7F escape.
  EXPECT_EQ(redact_and_truncate_for_log("a\tb\x7F" "c\u0085d", 100), "a b c d");
}

}  // namespace
}  // namespace corvexa::runtime
