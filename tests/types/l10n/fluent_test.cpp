/*
 * Checks a subset of Fluent from source text to formatted string: text is parsed into a resource,
 * the resource is added to a bundle, and a message found by id is formatted with named arguments.
 * Problems come back as FluentError values beside whatever could still be kept, so the tests look
 * at results and errors together. bundle_of and format carry the ordinary path, while tests of
 * refused or duplicate source call the parser directly. Where the size of an error list is
 * checked, the list is new or cleared first.
 */
#include "types/l10n/fluent.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace corvexa::types::l10n {
namespace {

using Args = std::vector<std::pair<std::string_view, std::string_view>>;

// Meant for well-formed source. A parse error fails the running test without stopping it, so the
// bundle is returned either way. The text streamed after EXPECT_TRUE is evaluated only on failure,
// which keeps errors.front() from being called on an empty list. Isolation is off by default so
// that expected strings need no invisible marks.
FluentBundle bundle_of(std::string_view source, bool isolating = false) {
  std::vector<FluentError> errors;
  FluentBundle bundle{"en"};
  bundle.set_use_isolating(isolating);
  bundle.add_resource(FluentResource::parse(source, errors));
  EXPECT_TRUE(errors.empty()) << errors.front().display();
  return bundle;
}

std::string format(const FluentBundle& bundle, std::string_view id, const Args& args,
                   std::vector<FluentError>* errors = nullptr) {
  std::vector<FluentError> local;
  const FluentMessage* message = bundle.get_message(id);
  // A marker text stands for an unknown id, so a test can assert absence through the same call and
  // no null message is dereferenced.
  if (message == nullptr) return "<absent>";
  return bundle.format(*message, args, errors ? *errors : local);
}

TEST(FluentResource, ReadsOneLineMessagesCommentsAndBlankLines) {
  const FluentBundle bundle = bundle_of(
      "# Group\n"
      "## Section\n"
      "#\n"
      "a = Plain text\n"
      "\n"
      "   \n"
      "b-2_x=tight { $n }\r\n"
      "c =   padded   { $first }{$second}—end   \n"
      "d = Enable '[x] enabled = true' here\n"
      "e = Ошибка: { $error }");
  EXPECT_EQ(format(bundle, "a", {}), "Plain text");
  EXPECT_EQ(format(bundle, "b-2_x", {{"n", "1"}}), "tight 1");
  // Arguments are matched by name: second is passed first, yet the result reads 12. Space around
  // the whole value is trimmed, but the three spaces before the first placeable stay.
  EXPECT_EQ(format(bundle, "c", {{"second", "2"}, {"first", "1"}}), "padded   12—end");
  EXPECT_EQ(format(bundle, "d", {}), "Enable '[x] enabled = true' here");
  EXPECT_EQ(format(bundle, "e", {{"error", "сбой"}}), "Ошибка: сбой");
  EXPECT_EQ(format(bundle, "Group", {}), "<absent>");
}

TEST(FluentResource, RefusesSyntaxOutsideTheSubsetLineByLine) {
  const std::string_view bad_lines[] = {
      "a = { b }",          // message reference
      "a = { -term }",      // term
      "a = { $n ->",        // selector
      "a = { \"lit\" }",    // string literal
      "a = { $ }",          // variable without a name
      "a = { $n",           // unclosed placeable
      "a = closing } brace",
      "a =",                // no value
      "a",                  // no "="
      "  .attr = x",        // attribute or continuation
      "    continued",      // multi-line value
      "1a = x",             // id not starting with a letter
      "#comment",           // comment without a space
  };
  for (std::string_view line : bad_lines) {
    std::vector<FluentError> errors;
    const std::string source = "ok = fine\n" + std::string(line) + "\nlast = x\n";
    const FluentResource resource = FluentResource::parse(source, errors);
    ASSERT_EQ(errors.size(), 1u) << line;
    EXPECT_EQ(errors[0].kind, FluentError::Kind::Syntax) << line;
    EXPECT_EQ(errors[0].line, 2u) << line;
    // The good lines around a bad one are kept.
    ASSERT_EQ(resource.messages.size(), 2u) << line;
    EXPECT_EQ(resource.messages[1].id, "last");
  }
}

TEST(FluentResource, BoundsTheSource) {
  std::vector<FluentError> errors;
  const std::string huge(kMaxResourceBytes + 1, '#');
  EXPECT_TRUE(FluentResource::parse(huge, errors).messages.empty());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].kind, FluentError::Kind::TooLarge);
  EXPECT_EQ(errors[0].display(), "resource of 262145 bytes exceeds the limit of 262144 bytes");

  errors.clear();
  std::string many;
  // The <= builds one message more than the limit. Unlike a source with too many bytes, which
  // yields nothing, this one keeps the messages up to the limit and reports the surplus once.
  for (std::size_t i = 0; i <= kMaxResourceMessages; ++i) many += "m" + std::to_string(i) + " = x\n";
  EXPECT_EQ(FluentResource::parse(many, errors).messages.size(), kMaxResourceMessages);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].kind, FluentError::Kind::TooLarge);

  errors.clear();
  EXPECT_TRUE(FluentResource::parse("a = \xff\n", errors).messages.empty());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].display(), "resource is not valid UTF-8");
}

TEST(FluentBundle, KeepsTheFirstOfTwoDefinitionsAndReportsTheSecond) {
  std::vector<FluentError> parse_errors;
  FluentBundle bundle{"en"};
  EXPECT_TRUE(bundle.add_resource(FluentResource::parse("a = first\n", parse_errors)).empty());
  // Only the clashing message is dropped; b from the same resource is still added.
  const auto errors = bundle.add_resource(FluentResource::parse("b = x\na = second\n", parse_errors));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].kind, FluentError::Kind::Duplicate);
  EXPECT_EQ(errors[0].display(), "message \"a\" is already defined");
  EXPECT_EQ(format(bundle, "a", {}), "first");
  EXPECT_EQ(format(bundle, "b", {}), "x");
}

TEST(FluentBundle, FormatsArgumentsAsTextAndReportsWhatIsMissing) {
  const FluentBundle bundle = bundle_of("m = { $a } and { $b }\n");
  std::vector<FluentError> errors;
  // The first of two arguments named a wins, 1.50 keeps its trailing zero because values are plain
  // text, and an unused argument is no error. A missing one leaves its name in the output.
  EXPECT_EQ(format(bundle, "m", {{"a", "1.50"}, {"a", "ignored"}, {"unused", "u"}}, &errors), "1.50 and {$b}");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].kind, FluentError::Kind::UnknownVariable);
  EXPECT_EQ(errors[0].display(), "Unknown variable: $b");

  const FluentBundle isolating = bundle_of("m = x{ $a }y\n", true);
  EXPECT_EQ(format(isolating, "m", {{"a", "v"}}), "x\u2068v\u2069y");
}

TEST(FluentBundle, IgnoresArgumentsBeyondTheLimit) {
  const FluentBundle bundle = bundle_of("m = { $first } { $last }\n");
  std::vector<std::string> names;
  // Args holds views, so these strings must outlive it. All of them are stored before any view is
  // taken, because a growing vector would move short strings and leave earlier views dangling.
  for (std::size_t i = 0; i < kMaxFormatArgs; ++i) names.push_back("p" + std::to_string(i));
  Args args = {{"first", "1"}};
  // Starting at 1 leaves room for first, so the list is exactly full before last is added.
  for (std::size_t i = 1; i < kMaxFormatArgs; ++i) args.emplace_back(names[i], "v");
  args.emplace_back("last", "2");
  std::vector<FluentError> errors;
  EXPECT_EQ(format(bundle, "m", args, &errors), "1 {$last}");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].kind, FluentError::Kind::TooManyArgs);
  EXPECT_EQ(errors[1].kind, FluentError::Kind::UnknownVariable);
}

}  // namespace
}  // namespace corvexa::types::l10n
