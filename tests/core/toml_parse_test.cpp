/*
 * Checks the TOML parser from three sides: the tree it builds, the errors it reports, and the
 * source positions and styles it keeps. Valid documents are turned into a value tree and compared
 * as one dumped string, so types count as well as values. Invalid ones are compared by message,
 * and separately by the rendered report, which needs the source text again because an error
 * carries only a span. The last tests look at the parsed document itself and at spans found by key
 * path, which are byte offsets into the input with an exclusive end.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/toml/toml.h"
#include "support/toml_test_util.h"

namespace corvexa::core::toml {
namespace {

using testing::dump;

// A document and the dump of the tree it should give. The name also labels the test, so it may
// hold only letters, digits and underscores.
struct ValidCase {
  const char* name;
  std::string text;
  std::string tree;
};

// Keeps GoogleTest's output to the case name rather than the raw bytes of the struct.
void PrintTo(const ValidCase& c, std::ostream* os) { *os << c.name; }

class TomlParseValid : public ::testing::TestWithParam<ValidCase> {};

TEST_P(TomlParseValid, GivesTree) {
  auto value = parse_to_value(GetParam().text);
  // Stops here on failure, because the value read next exists only after a successful parse.
  ASSERT_TRUE(value.has_value()) << value.error().display(GetParam().text);
  EXPECT_EQ(dump(*value), GetParam().tree);
}

// In the dumps a negative integer ends in i, a float in f, and a date-time stands in dt(). The
// rows show less obvious results: integer -0 is plain 0 while -0.0 keeps its sign, and 1e-400 is
// too small and becomes 0.0. Five closing quotes end a multi-line string with the last three,
// leaving two in the value. A newline right after the opening quotes is dropped, and a backslash
// at a line's end swallows the white space that follows. [x] may follow [x.y.z], which had only
// implied it.
INSTANTIATE_TEST_SUITE_P(
    Documents, TomlParseValid,
    ::testing::Values(
        ValidCase{"empty", "", "{}"},
        ValidCase{"keys", "a = 1\n\"b c\" = 2\n'd.e' = 3\nf . g.\"h\" = 4\n\"\" = 5\n1234 = 6\n",
                  R"({"a": 1, "b c": 2, "d.e": 3, "f": {"g": {"h": 4}}, "": 5, "1234": 6})"},
        ValidCase{"basic_escapes", R"(s = "\b\t\n\f\r\"\\\u00E9\U0001F600\e\x41")",
                  R"({"s": "\x08\x09\x0A\x0C\x0D\"\\é😀\x1BA"})"},
        ValidCase{"literal_strings", "a = 'C:\\Users\\x'\nb = '''\nline \"one\"\n\\two'''\n",
                  R"({"a": "C:\\Users\\x", "b": "line \"one\"\x0A\\two"})"},
        ValidCase{"multi_line_basic", "a = \"\"\"\nx\\\n     y \\\n\n  z\"\"\"\nb = \"\"\"q\"\"\"\"\"\nc = '''p''''\n",
                  R"({"a": "xy z", "b": "q\"\"", "c": "p'"})"},
        ValidCase{"integers",
                  "a = +99\nb = -17\nc = 1_000\nd = 0xDEAD_beef\ne = 0o755\nf = 0b1101\ng = -0\n"
                  "h = 18446744073709551615\ni = -9223372036854775808\nj = 0xffffffffffffffff\n",
                  R"({"a": 99, "b": -17i, "c": 1000, "d": 3735928559, "e": 493, "f": 13, "g": 0, )"
                  R"("h": 18446744073709551615, "i": -9223372036854775808i, "j": 18446744073709551615})"},
        ValidCase{"floats",
                  "a = 3.14\nb = -0.01\nc = 5e+22\nd = 1e06\ne = 6.626e-34\nf = 1_0.0_1\ng = -0.0\n"
                  "h = inf\ni = -inf\nj = nan\nk = 1e-400\nl = 0E0\n",
                  R"({"a": 3.14f, "b": -0.01f, "c": 50000000000000000000000.0f, "d": 1000000.0f, )"
                  R"("e": 0.0000000000000000000000000000000006626f, "f": 10.01f, "g": -0.0f, "h": inff, )"
                  R"("i": -inff, "j": nanf, "k": 0.0f, "l": 0.0f})"},
        ValidCase{"booleans_and_dates",
                  "t = true\nf = false\nodt = 1979-05-27T07:32:00Z\nodt2 = 1979-05-27 00:32:00.999-07:00\n"
                  "ldt = 1979-05-27t07:32:00\nld = 2024-02-29\nlt = 07:32:00.5\nshort = 07:32\n",
                  R"({"t": true, "f": false, "odt": dt(1979-05-27T07:32:00Z), "odt2": dt(1979-05-27 00:32:00.999-07:00), )"
                  R"("ldt": dt(1979-05-27t07:32:00), "ld": dt(2024-02-29), "lt": dt(07:32:00.5), "short": dt(07:32)})"},
        ValidCase{"arrays",
                  "a = []\nb = [ 1, [2, \"x\"], {c = 1}, ]\nc = [\n  1, # one\n  # between\n  2\n]\n",
                  R"({"a": [], "b": [1, [2, "x"], {"c": 1}], "c": [1, 2]})"},
        ValidCase{"inline_tables",
                  "p = { x = 1, y.z = 2, w = { v = [] } }\ne = {}\nm = {\n  a = 1, # c\n  b = 2,\n}\n",
                  R"({"p": {"x": 1, "y": {"z": 2}, "w": {"v": []}}, "e": {}, "m": {"a": 1, "b": 2}})"},
        ValidCase{"tables",
                  "top = 1\n[a]\nx = 1\n[ b . c ]\ny = 2\n[x.y.z]\n[x]\nk = 3\n"
                  "[fruit]\napple.color = \"red\"\n[fruit.apple.texture]\nsmooth = true\n",
                  R"({"top": 1, "a": {"x": 1}, "b": {"c": {"y": 2}}, "x": {"y": {"z": {}}, "k": 3}, )"
                  R"("fruit": {"apple": {"color": "red", "texture": {"smooth": true}}}})"},
        ValidCase{"arrays_of_tables",
                  "[[f]]\nn = 1\n[f.p]\nc = 2\n[[f.v]]\nm = 3\n[[f.v]]\n[[f]]\nn = 4\n",
                  R"({"f": [{"n": 1, "p": {"c": 2}, "v": [{"m": 3}, {}]}, {"n": 4}]})"},
        ValidCase{"crlf_and_bom", "\xEF\xBB\xBF# c\r\na = \"x\"\r\nb = \"\"\"\r\ny\r\n\"\"\"\r\n[t]\r\n",
                  R"({"a": "x", "b": "y\x0A", "t": {}})"}),
    [](const auto& info) { return std::string(info.param.name); });

// A document and the exact message of the error that parsing it gives.
struct InvalidCase {
  std::string text;
  std::string message;
};

TEST(TomlParse, RefusesInvalidDocumentsWithTheirMessage) {
  // A table may be defined once: [x] after a header that only implied it is fine, but a table made
  // by dotted keys or inline cannot be reopened by a header, nor can dotted keys add to one that a
  // header defined. Integer literals overflow outside the signed 128-bit range, so 2^127, written
  // in decimal or as 0x8000 and seven groups of zeros, is the first refused; one below -2^127 is
  // refused too. Floats too large are an error, unlike tiny ones, which become zero. Underscores
  // must stand between digits.
  const std::vector<InvalidCase> cases = {
      {"a = 1\na = 2", "duplicate key"},
      {"[a]\n[a]", "duplicate key"},
      {"[a]\nb = 1\n[a.b]", "duplicate key"},
      {"a = {x = 1}\n[a]", "duplicate key"},
      {"a = {b = 1}\na.c = 2", "duplicate key"},
      {"[fruit]\napple.color = 1\n[fruit.apple]", "duplicate key"},
      {"[a.b.c]\nz = 9\n[a]\nb.c.t = 1", "duplicate key"},
      {"a = [1]\n[[a]]", "duplicate key"},
      {"[[a]]\n[a]", "duplicate key"},
      {"[a]\n[[a]]", "duplicate key"},
      {"a = 1\n[a.b]", "duplicate key"},
      {"p = {x = 1, x = 2}", "duplicate key"},
      {"a = 170141183460469231731687303715884105728", "integer number overflowed"},
      {"a = -170141183460469231731687303715884105729", "integer number overflowed"},
      {"a = 0x8000_0000_0000_0000_0000_0000_0000_0000", "integer number overflowed"},
      {"a = 1e400", "floating-point number overflowed"},
      {"a = -1_000e1_000", "floating-point number overflowed"},
      {"a = 01", "leading zeros are not allowed"},
      {"a = 00.5", "leading zeros are not allowed"},
      {"a = 0x", "invalid number"},
      {"a = 1__0", "invalid number"},
      {"a = 1_", "invalid number"},
      {"a = 1.", "invalid number"},
      {"a = .5", "invalid number"},
      {"a = 1e", "invalid number"},
      {"a = +0x1", "invalid number"},
      {"a = 1x", "invalid number"},
      {"a = yes", "invalid value"},
      {R"(a = "\q")", "invalid escape sequence"},
      {R"(a = "\uD800")", "invalid escape sequence"},
      {R"(a = "\u12")", "invalid escape sequence"},
      {"a = \"abc\nb = 1", "unterminated string"},
      {"a = \"\"\"abc", "unterminated string"},
      {"a = 'abc", "unterminated string"},
      {"a = \"x\x01\"", "control characters must be escaped"},
      {"# \x7F", "control characters are not allowed in comments"},
      {"a = \"\xFF\"", "invalid UTF-8"},
      {"a\n", "expected `=`"},
      {"a = ", "expected a value"},
      {"= 1", "expected a key"},
      {"a = 1 b = 2", "expected newline"},
      {"a = 1\rb = 2", "expected newline"},
      {"[a", "expected `]`"},
      {"[[a]", "expected `]]`"},
      {"a = [1 2]", "expected `,` or `]`"},
      {"a = [1,", "expected a value"},
      {"a = {b = 1 c = 2}", "expected `,` or `}`"},
      {"a = 1979-02-29", "invalid date-time"},
      {"a = 2000-13-01", "invalid date-time"},
      {"a = 24:00:00", "invalid date-time"},
      {"a = 07:32:00Z", "invalid date-time"},
      {"a = 1979-05-27T07:32:00+24:00", "invalid date-time"},
      {"a = " + std::string(200, '['), "values nested too deeply"},
      {[] {
         // Builds a header whose key has 201 parts, k followed by 200 times ".k". Like the 200
         // open brackets in the row before, it must be refused by a depth limit instead of using
         // up the stack.
         std::string key = "k";
         for (int i = 0; i < 200; ++i) key += ".k";
         return "[" + key + "]";
       }(),
       "keys nested too deeply"},
  };
  for (const auto& c : cases) {
    auto doc = parse(c.text);
    ASSERT_FALSE(doc.has_value()) << c.text;
    EXPECT_EQ(doc.error().message, c.message) << c.text;
    // Without a span the report could not show a line and carets, so the refusals in this table
    // must have one.
    EXPECT_TRUE(doc.error().span.has_value()) << c.text;
  }
}

TEST(TomlParse, RendersErrorsWithLineColumnAndCarets) {
  // The carets mark the error's span. In the second row é takes two bytes but one column, so x is
  // at column 9, not 10. In the third the margin widens to fit the two-digit line number, all 40
  // digits are underlined, and the carriage return at the line's end is not shown. A repeated
  // header is marked at its key, column 2, and not at its bracket.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a = 1\nb = 2\na = 3\n", "TOML parse error at line 3, column 1\n  |\n3 | a = 3\n  | ^\nduplicate key\n"},
      // Columns count characters, not bytes.
      {"s = \"é\" x\n", "TOML parse error at line 1, column 9\n  |\n1 | s = \"é\" x\n  |         ^\nexpected newline\n"},
      {"\n\n\n\n\n\n\n\n\nn = 9999999999999999999999999999999999999999\r\n",
       "TOML parse error at line 10, column 5\n   |\n10 | n = 9999999999999999999999999999999999999999\n   |     ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\n"
       "integer number overflowed\n"},
      {"[t]\nname = \"x\"\n[t]\n", "TOML parse error at line 3, column 2\n  |\n3 | [t]\n  |  ^\nduplicate key\n"},
  };
  for (const auto& [text, report] : cases) {
    auto doc = parse(text);
    ASSERT_FALSE(doc.has_value()) << text;
    EXPECT_EQ(doc.error().display(text), report);
  }
}

// With no span there is no line to quote, so the message is followed by the key path joined with
// dots, or stands alone when the path is empty.
TEST(TomlParse, RenderErrorWithoutPositionNamesTheKeyPath) {
  const std::vector<std::string> path = {"memory", "decay_rate"};
  EXPECT_EQ(render_error("x = 1", std::nullopt, "invalid type: string \"a\", expected f64", path),
            "invalid type: string \"a\", expected f64\nin `memory.decay_rate`\n");
  EXPECT_EQ(render_error("", std::nullopt, "duplicate field `api_listen`", {}), "duplicate field `api_listen`\n");
  // A span past the end of its line is cut there; an empty span still shows one caret.
  EXPECT_EQ(render_error("ab\ncd", serde::Span{1, 4}, "m", {}),
            "TOML parse error at line 1, column 2\n  |\n1 | ab\n  |  ^\nm\n");
  // The span sits at the very end of the text, one past the last character, so the caret does too.
  EXPECT_EQ(render_error("ab", serde::Span{2, 2}, "m", {}), "TOML parse error at line 1, column 3\n  |\n1 | ab\n  |   ^\nm\n");
}

TEST(TomlParse, MaxIntegerOptionBoundsNonNegativeIntegers) {
  // The limit is 2^63 - 1, the largest signed 64-bit value, and is itself still accepted.
  const ParseOptions signed_only{9223372036854775807ULL};
  EXPECT_EQ(dump(to_value(*parse("a = 9223372036854775807", signed_only))), "{\"a\": 9223372036854775807}");
  // The option leaves negative numbers alone, so -2^63 is read as usual although its magnitude is
  // one above the limit.
  EXPECT_EQ(dump(to_value(*parse("a = -9223372036854775808", signed_only))),
            "{\"a\": -9223372036854775808i}");
  // Beyond it the literal is kept wide, for the record reader to refuse.
  EXPECT_EQ(dump(to_value(*parse("a = 9223372036854775808", signed_only))), "{\"a\": 9223372036854775808w}");
}

// The parsed document remembers how things were written, not only what they mean, so that code
// working on the source can tell a literal string from a basic one or a hexadecimal number from a
// decimal one.
TEST(TomlParse, KeepsDateTimeKindsAndTrivia) {
  const std::string text =
      "# head\nodt = 1979-05-27T07:32:00-08:00\nldt = 1979-05-27T07:32:00\nld = 1979-05-27\nlt = 00:32:00\n"
      "'lit' = 'x' # tail\nm = \"\"\"y\"\"\"\nh = 0xFF\n[t]\n[[u]]\n";
  auto doc = parse(text);
  ASSERT_TRUE(doc.has_value());
  // A reference into doc, so doc has to outlive the lookups below.
  const Table& root = doc->root.table();
  EXPECT_EQ(root.find("odt")->value.type, Type::OffsetDateTime);
  EXPECT_EQ(root.find("ldt")->value.type, Type::LocalDateTime);
  EXPECT_EQ(root.find("ld")->value.type, Type::LocalDate);
  EXPECT_EQ(root.find("lt")->value.type, Type::LocalTime);
  EXPECT_EQ(root.find("lit")->key.style, KeyStyle::Literal);
  EXPECT_EQ(root.find("lit")->value.string_style, StringStyle::Literal);
  EXPECT_EQ(root.find("m")->value.string_style, StringStyle::MultiLineBasic);
  // The base is kept beside the number, since 0xFF and 255 have the same value.
  EXPECT_EQ(root.find("h")->value.integer().base, IntegerBase::Hex);
  EXPECT_EQ(root.find("t")->value.table().style, TableStyle::Header);
  // One [[u]] header is enough to make u an array, here with a single empty table.
  EXPECT_TRUE(root.find("u")->value.is_array_of_tables());
  ASSERT_EQ(doc->comments.size(), 2u);
  // A comment's span starts at its # and stops before the newline. Index 1 is the comment after a
  // value, which is collected together with the one on a line of its own.
  EXPECT_EQ(text.substr(doc->comments[1].begin, doc->comments[1].end - doc->comments[1].begin), "# tail");
  ASSERT_EQ(doc->headers.size(), 2u);
  // Header spans include the brackets and follow the order of the source, so index 1 is the
  // double-bracket one.
  EXPECT_EQ(text.substr(doc->headers[1].begin, doc->headers[1].end - doc->headers[1].begin), "[[u]]");
}

TEST(TomlParse, ValueTreeCarriesSpansOfKeysAndValues) {
  const std::string text = "name = \"x\"\na.b = [1, 2]\n[server]\nport = 8080\n[[s]]\n[[s]]\nk = {v = true}\n";
  auto value = parse_to_value(text);
  ASSERT_TRUE(value.has_value());
  const auto at = [&](std::vector<std::string> path, SpanOf what) -> std::string {
    auto span = find_span(*value, path, what);
    return span ? text.substr(span->begin, span->end - span->begin) : "<none>";
  };
  EXPECT_EQ(at({"name"}, SpanOf::Value), "\"x\"");
  EXPECT_EQ(at({"name"}, SpanOf::Key), "name");
  // The table a exists only through the dotted key a.b, so the span of its value is the key part
  // that created it.
  EXPECT_EQ(at({"a"}, SpanOf::Value), "a");
  EXPECT_EQ(at({"a", "b"}, SpanOf::Key), "b");
  // Array elements are addressed by a decimal index from zero, so "1" is the second element.
  EXPECT_EQ(at({"a", "b", "1"}, SpanOf::Value), "2");
  // A header table has no single stretch of text as its value, so its header stands for it.
  EXPECT_EQ(at({"server"}, SpanOf::Value), "[server]");
  EXPECT_EQ(at({"server", "port"}, SpanOf::Value), "8080");
  // Both elements have the same header text, so this shows which kind of span is returned but not
  // which of the two headers it covers.
  EXPECT_EQ(at({"s", "1"}, SpanOf::Value), "[[s]]");
  EXPECT_EQ(at({"s", "1", "k", "v"}, SpanOf::Value), "true");
  EXPECT_EQ(at({"server", "missing"}, SpanOf::Value), "<none>");
  // An array has no names, so a part that is not an index finds nothing.
  EXPECT_EQ(at({"a", "b", "x"}, SpanOf::Value), "<none>");
  // The root's span reaches to the end of the input, the final newline included.
  EXPECT_EQ(value->span().end, text.size());
}

}  // namespace
}  // namespace corvexa::core::toml
