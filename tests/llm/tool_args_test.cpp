/*
 * Checks how the argument text of a tool call becomes JSON, including text that is empty, followed
 * by prose, or cut off. parse_tool_args recovers the first value or returns an error,
 * ensure_object brings other JSON into object form, and tool_input_from_arguments puts a marker
 * object in place of arguments that cannot be parsed.
 */
#include "llm/openai/tool_args.h"

#include <gtest/gtest.h>

#include "core/text.h"

namespace corvexa::llm::openai {
namespace {

TEST(ParseToolArgs, RecoversTheFirstObject) {
  struct Case {
    std::string_view text;
    std::string_view expected;  // compact JSON
  };
  // Braces and escaped quotes inside strings must not end the object early, which a plain count of
  // braces would get wrong. Arrays and strings pass through unchanged here.
  const Case cases[] = {
      {"", "{}"},
      {" \n ", "{}"},
      {R"({"a":1})", R"({"a":1})"},
      {R"({"a":1} and then prose)", R"({"a":1})"},
      {R"({"a":1}{"b":2})", R"({"a":1})"},
      {R"(  {"s":"} {"} junk)", R"({"s":"} {"})"},
      {R"({"s":"x\"}"} junk)", R"({"s":"x\"}"})"},
      {"[1,2]", "[1,2]"},
      {R"("{\"a\":1}")", R"("{\"a\":1}")"},
  };
  for (const auto& c : cases) {
    auto got = parse_tool_args(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error();
    EXPECT_EQ(got->dump(), c.expected) << c.text;
  }
  // Neither a missing closing brace nor text before the object is repaired.
  EXPECT_FALSE(parse_tool_args(R"({"a":1)"));
  EXPECT_FALSE(parse_tool_args(R"(x{"a":1})"));
}

TEST(ParseToolArgs, RecoveryTrimsUnicodeWhiteSpaceAndErrorsStayValidUtf8) {
  const std::string nbsp = "\xC2\xA0";
  auto led = parse_tool_args(nbsp + R"({"a":1})");
  ASSERT_TRUE(led) << led.error();
  EXPECT_EQ(*led, (Json{{"a", 1}}));
  auto trailing = parse_tool_args(nbsp + R"({"a":1} and prose)");
  ASSERT_TRUE(trailing) << trailing.error();
  EXPECT_EQ(*trailing, (Json{{"a", 1}}));
  // A no-break space and an em space are all white space, so this counts as empty input.
  EXPECT_EQ(*parse_tool_args(nbsp + "\xE2\x80\x83"), Json::object());
  // The inputs end inside a character or follow a no-break space, so an error that quoted their
  // bytes as they are could itself be invalid UTF-8.
  for (const std::string& text : std::vector<std::string>{"\xC2", "x\xE2\x82", nbsp + "x"}) {
    auto failed = parse_tool_args(text);
    ASSERT_FALSE(failed) << text;
    EXPECT_TRUE(core::is_valid_utf8(failed.error())) << failed.error();
    EXPECT_TRUE(core::is_valid_utf8(malformed_tool_input(failed.error(), text.size()).dump()));
  }
}

TEST(EnsureObject, WrapsOrUnwraps) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  // A string is unwrapped only if it holds an object; "42" parses as JSON but is still kept as
  // raw_input.
  const Case cases[] = {
      {R"({"a":1})", R"({"a":1})"},
      {"null", "{}"},
      {R"("{\"a\":1}")", R"({"a":1})"},
      {R"("plain prose")", R"({"raw_input":"plain prose"})"},
      {R"("42")", R"({"raw_input":"42"})"},
      {"[1,2]", R"({"raw_input":[1,2]})"},
      {"true", R"({"raw_input":true})"},
  };
  for (const auto& c : cases) EXPECT_EQ(ensure_object(Json::parse(c.input)).dump(), c.expected) << c.input;
}

TEST(MalformedToolInput, MarkerKeysAndMessage) {
  // The text is 18 characters long with its two leading spaces, the number the message must give.
  const std::string text = "  {\"content\": \"cut";
  auto input = tool_input_from_arguments(text, "write_file", "Malformed tool call arguments from LLM");
  ASSERT_TRUE(input.is_object());
  EXPECT_EQ(input.begin().key(), "__args_truncated");
  EXPECT_EQ(input["__args_truncated"], true);
  const auto message = input["__error"].get<std::string>();
  EXPECT_TRUE(message.starts_with("Tool call arguments were truncated (18 chars, parse error: ")) << message;
  EXPECT_TRUE(message.ends_with(
      "). The content was too large for a single response. Try writing smaller content or splitting into multiple "
      "tool calls."));
}

}  // namespace
}  // namespace corvexa::llm::openai
