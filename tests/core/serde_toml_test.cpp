/*
 * Checks TOML reading and writing through described records: the layout of written text, where
 * errors point, how integers of various widths are judged, key order in JSON values and the
 * refusal of nulls. Small records declare their fields through serde_describe, and from_toml and
 * to_toml use those descriptions to turn text into records and back. The last two tests go below
 * the records and work on value trees directly. Tables of cases pair an input with the exact
 * report or message, so a change of wording in the reader or parser shows up here.
 */
#include "core/serde/toml_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvexa::core::serde {
namespace {

struct Limits {
  std::uint32_t max_turns = 0;
  std::optional<std::string> label;
};

struct Agent {
  std::string name;
  std::vector<std::string> tags;
  Limits limits;
};

constexpr auto serde_describe(Tag<Limits>) {
  // An empty label produces no line at all, which is why the written [limits] table below ends
  // after max_turns.
  return record<Limits>("Limits", field("max_turns", &Limits::max_turns), field("label", &Limits::label).omit_if_none());
}
constexpr auto serde_describe(Tag<Agent>) {
  // Only tags may be missing from the text. Without a limits table the read fails, which the error
  // test below relies on.
  return record<Agent>("Agent", field("name", &Agent::name), field("tags", &Agent::tags).defaulted(),
                       field("limits", &Agent::limits));
}

TEST(SerdeToml, ReadsAndWritesRecordsInCanonicalLayout) {
  auto agent = from_toml<Agent>("name = \"coder\"\ntags = [\"a\", \"b\"]\n[limits]\nmax_turns = 7\n");
  ASSERT_TRUE(agent.has_value()) << agent.error().display();
  EXPECT_EQ(agent->limits.max_turns, 7u);
  auto text = to_toml(*agent);
  ASSERT_TRUE(text.has_value());
  // The input has tags on one line, but the writer does not preserve that: it puts each element on
  // its own indented line with a trailing comma, and a blank line before the table header.
  EXPECT_EQ(*text,
            "name = \"coder\"\n"
            "tags = [\n    \"a\",\n    \"b\",\n]\n"
            "\n[limits]\nmax_turns = 7\n");
  // Reading the written text back shows that the reader accepts the trailing comma and the line
  // breaks.
  auto again = from_toml<Agent>(*text);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->tags, agent->tags);
}

TEST(SerdeToml, ErrorsPointAtTheOffendingValueOrNameTheKeyPath) {
  struct Case {
    std::string text;
    std::string report;
  };
  const Case cases[] = {
      // A value error of the record reader carries the value's span.
      {"name = \"x\"\n[limits]\nmax_turns = -1\n",
       "TOML parse error at line 3, column 13\n  |\n3 | max_turns = -1\n  |             ^^\n"
       "invalid value: integer `-1`, expected u32\n"},
      // A syntax error of the parser.
      {"name = \"x\"\nname = \"y\"\n",
       "TOML parse error at line 2, column 1\n  |\n2 | name = \"y\"\n  | ^^^^\nduplicate key\n"},
  };
  for (const auto& c : cases) {
    auto r = from_toml<Agent>(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    // The whole report is compared, including the caret line. The value error underlines both
    // characters of -1 at column 13, while the duplicate key underlines the second name.
    EXPECT_EQ(r.error().display(), c.report) << c.text;
  }
  // A missing table has no text to point at: the key path names it.
  auto r = from_toml<Agent>("name = \"x\"\n");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().error.message, "missing field `limits`");
}

struct Counters {
  std::uint64_t total = 0;
  std::int64_t delta = 0;
  double ratio = 0;
  std::string label;
};

constexpr auto serde_describe(Tag<Counters>) {
  // With every field defaulted, a case can set a single key and still read, so a failure concerns
  // that key alone.
  return record<Counters>("Counters", field("total", &Counters::total).defaulted(),
                          field("delta", &Counters::delta).defaulted(), field("ratio", &Counters::ratio).defaulted(),
                          field("label", &Counters::label).defaulted());
}

TEST(SerdeToml, IntegersBeyondSixtyFourBitsAreOutOfRangeForTheFieldUntilTheyOverflow) {
  struct Case {
    std::string text;
    std::string message;  // empty: read
  };
  // The rows sit on both sides of each limit. 18446744073709551615 is 2^64-1 and fits u64; one
  // more is still parsed, but refused by the field. The parser itself gives up outside -2^127 to
  // 2^127-1, so a positive 2^127 overflows while the negative one is still only out of range for
  // i64. Hexadecimal input is reported in decimal.
  const Case cases[] = {
      {"total = 18446744073709551615", ""},
      {"total = 18446744073709551616", "invalid value: integer `18446744073709551616`, expected u64"},
      {"total = 0x1_0000_0000_0000_0000", "invalid value: integer `18446744073709551616`, expected u64"},
      {"total = 170141183460469231731687303715884105727",
       "invalid value: integer `170141183460469231731687303715884105727`, expected u64"},
      {"total = -9223372036854775809", "invalid value: integer `-9223372036854775809`, expected u64"},
      {"delta = -9223372036854775808", ""},
      {"delta = -9223372036854775809", "invalid value: integer `-9223372036854775809`, expected i64"},
      {"delta = -170141183460469231731687303715884105728",
       "invalid value: integer `-170141183460469231731687303715884105728`, expected i64"},
      {"delta = 99999999999999999999", "invalid value: integer `99999999999999999999`, expected i64"},
      {"label = 99999999999999999999", "invalid type: integer `99999999999999999999`, expected a string"},
      // Past 128 bits the text itself is refused.
      {"total = 170141183460469231731687303715884105728", "integer number overflowed"},
      {"delta = -170141183460469231731687303715884105729", "integer number overflowed"},
      {"total = 0x8000_0000_0000_0000_0000_0000_0000_0000", "integer number overflowed"},
      {"total = 9999999999999999999999999999999999999999", "integer number overflowed"},
  };
  for (const auto& c : cases) {
    auto r = from_toml<Counters>(c.text);
    // A successful read counts as the empty message, so one comparison covers both the accepted
    // and the refused rows.
    EXPECT_EQ(r.has_value() ? "" : r.error().error.message, c.message) << c.text;
  }
  // A float field takes a wide integer as its nearest float.
  auto ratio = from_toml<Counters>("ratio = 36893488147419103232");
  ASSERT_TRUE(ratio.has_value());
  // The number is 2^65, which a double holds exactly, so comparing with == is sound.
  EXPECT_EQ(ratio->ratio, 36893488147419103232.0);
}

TEST(SerdeToml, JsonValuesReadFromTomlHoldTheirMembersInKeyOrder) {
  auto tree = core::toml::parse_to_value("[schema]\ntype = \"object\"\nb = [{ z = 1, a = 2 }]\na = 1\n");
  ASSERT_TRUE(tree.has_value());
  Json out;
  // The source in the context decides the member order: read as TOML the keys are sorted, also
  // inside the object nested in the array, where z comes before a in the text.
  ReadContext ctx(Source::Toml);
  // The tree's root is the document, so its first entry's value is the content of [schema].
  ASSERT_TRUE(Codec<Json>::read(tree->as_map()[0].second, out, ctx));
  EXPECT_EQ(out.dump(), R"({"a":1,"b":[{"a":2,"z":1}],"type":"object"})");
  // Other sources keep the order given.
  EXPECT_EQ(from_json<Json>(R"({"b":1,"a":2})")->dump(), R"({"b":1,"a":2})");
}

TEST(SerdeToml, NullCannotBeWritten) {
  Value root = Value::map();
  // The null is placed in a tree by hand, because an absent optional marked for omission never
  // reaches the writer as a value.
  root.as_map().emplace_back(Value::string("a"), Value::null());
  auto text = core::toml::write_document(root);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().message, "unsupported unit type");
}

}  // namespace
}  // namespace corvexa::core::serde
