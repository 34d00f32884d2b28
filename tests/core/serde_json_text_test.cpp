// The JSON text reader (values, spans, syntax errors) and writer (floats,
// escapes, layouts).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/serde/float_text.h"
#include "core/serde/json_text.h"

namespace corvexa::core::serde {
namespace {

// Reads and writes back in the compact layout. A refusal comes back as "error: " plus its text, so
// one expected string can stand for either outcome.
std::string roundtrip(std::string_view text) {
  auto v = parse_json(text);
  return v ? write_json(*v) : "error: " + v.error().display();
}

// Whole numbers keep their digits from -9223372036854775808 up to 18446744073709551615; one step
// beyond either end they become doubles, as 18446744073709551616 gives 1.8446744073709552e19. "-0"
// loses its sign because it is read as an integer, while "-0.0" keeps it. A number too small for a
// double, 1e-400, reads as zero, unlike 1e999, which is refused.
TEST(SerdeJsonText, ReadsValuesAndWritesThemCompactly) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {" { \"a\" : [ 1 , -2 , 3.5 , true , false , null ] , \"b\" : { } , \"c\" : [ ] } ",
       R"({"a":[1,-2,3.5,true,false,null],"b":{},"c":[]})"},
      {R"({"k": 1, "k": 2})", R"({"k":1,"k":2})"},  // duplicates kept
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e19"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", "-9.223372036854776e18"},
      {"-0", "0"},
      {"-0.0", "-0.0"},
      {"1E2", "100.0"},
      {"1e-400", "0.0"},
      {"0.1", "0.1"},
      {R"("\u00e9\ud83d\ude00\/\b\f\n\r\t\"\\")", "\"\xc3\xa9\xf0\x9f\x98\x80/\\b\\f\\n\\r\\t\\\"\\\\\""},
      {"\"\xe2\x80\x94\"", "\"\xe2\x80\x94\""},
  };
  for (const auto& c : cases) EXPECT_EQ(roundtrip(c.in), c.out) << c.in;
}

// The spelling decides the kind, not the value: 5 is UInt and 5.0 is Float. Int is for negatives,
// and a whole number past the unsigned 64-bit range falls to Float.
TEST(SerdeJsonText, NumbersKeepTheirKind) {
  EXPECT_EQ(parse_json("5")->kind(), Kind::UInt);
  EXPECT_EQ(parse_json("-5")->kind(), Kind::Int);
  EXPECT_EQ(parse_json("5.0")->kind(), Kind::Float);
  EXPECT_EQ(parse_json("18446744073709551616")->kind(), Kind::Float);
}

// Spans are half-open byte offsets into the whole text, leading blank included, and a string's
// span takes in its quotes: "xy" starts at byte 11 and ends before byte 15.
TEST(SerdeJsonText, RecordsByteSpans) {
  auto v = parse_json(R"( {"a": [1, "xy"]} )");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->span().begin, 1u);
  EXPECT_EQ(v->span().end, 17u);
  // Members are pairs reached by position, and the key is a value with a span of its own.
  const auto& [key, arr] = v->as_map()[0];
  EXPECT_EQ(key.span().begin, 2u);
  EXPECT_EQ(key.span().end, 5u);
  EXPECT_EQ(arr.as_array()[1].span().begin, 11u);
  EXPECT_EQ(arr.as_array()[1].span().end, 15u);
}

// Lines count from 1 and columns count bytes. Text that ends too soon is reported at its last
// byte, so "[1" gives column 2 and empty text column 0. A lone surrogate is reported at the last
// digit of its escape, column 7, not at the character after it.
TEST(SerdeJsonText, SyntaxErrorsNameLineAndColumn) {
  struct Case {
    std::string_view in;
    std::string_view error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"x", "expected value at line 1 column 1"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\n  \"a\" 1}", "expected `:` at line 2 column 7"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\\ud800x\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xe2\x80", "EOF while parsing a string at line 1 column 3"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e999", "number out of range at line 1 column 5"},
  };
  for (const auto& c : cases) {
    auto v = parse_json(c.in);
    // Must stop the test here, since the next line may take the error only from a result that
    // holds no value.
    ASSERT_FALSE(v) << c.in;
    EXPECT_EQ(v.error().display(), c.error) << c.in;
  }
}

// Brackets the limit: kJsonMaxDepth - 1 nested arrays are read, and one more is refused. Both
// texts are fully closed, so depth alone can refuse them.
TEST(SerdeJsonText, NestingIsBounded) {
  const std::string ok = std::string(kJsonMaxDepth - 1, '[') + std::string(kJsonMaxDepth - 1, ']');
  EXPECT_TRUE(parse_json(ok));
  const std::string deep = std::string(kJsonMaxDepth, '[') + std::string(kJsonMaxDepth, ']');
  auto v = parse_json(deep);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message, "recursion limit exceeded");
}

// The reader keeps its stacks and escape buffer on the thread between
// documents: nothing a document left there (a failure halfway, an escaped
// string, a document far past the kept size) reaches the next one.
TEST(SerdeJsonText, EachDocumentStartsFromNothingOnTheSameThread) {
  // The doubled backslash puts a JSON escape into each of the 20000 strings, so every one needs
  // unescaping.
  std::string big = "[";
  for (int i = 0; i < 20000; ++i) big += std::string(i ? "," : "") + "{\"k\":\"v\\n" + std::to_string(i) + "\"}";
  big += "]";
  const struct {
    std::string_view text;
    std::string expected;
  } cases[] = {
      {R"([1,[2,{"a":"b\u00e9)", "error: EOF while parsing a string at line 1 column 19"},
      {R"(["x\ty",[3]])", R"(["x\ty",[3]])"},
      {big, ""},
      {R"({"a":[true,null]})", R"({"a":[true,null]})"},
      {R"([1,2,)", "error: EOF while parsing a value at line 1 column 5"},
      {R"("\u00e9")", "\"\xc3\xa9\""},
  };
  // The second pass runs the first cases again, now after the big document and the escaped string
  // have used the same thread's buffers.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& c : cases) {
      // An empty expected text marks the big document, which is checked by its length and last
      // entry instead of its written form.
      if (c.expected.empty()) {
        auto v = parse_json(c.text);
        ASSERT_TRUE(v);
        ASSERT_EQ(v->as_array().size(), 20000u);
        EXPECT_EQ(v->as_array()[19999].as_map()[0].second.as_string(), "v\n19999");
        continue;
      }
      EXPECT_EQ(roundtrip(c.text), c.expected) << c.text;
    }
  }
}

// Doubles are written in plain digits from 0.00001 through 1e15, and with an exponent at 1e-6 and
// 1e16. Whole values keep ".0" so that they read back as Float. 9007199254740993 has no double of
// its own; the literal already rounds to the even neighbour ending in 992.
TEST(SerdeJsonText, FloatsTakeTheirShortestRoundTripText) {
  struct Case {
    double value;
    std::string_view text;
  };
  const Case cases[] = {
      {1.0, "1.0"},
      {0.1, "0.1"},
      {-1.5, "-1.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {123.456, "123.456"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e20, "1e20"},
      {1.5e300, "1.5e300"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1e-7, "1e-7"},
      {1.25e-7, "1.25e-7"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {9007199254740993.0, "9007199254740992.0"},
  };
  for (const auto& c : cases) {
    char buf[kFloatTextCapacity];
    // The formatter's result bounds the text within buf, so nothing past it is compared.
    EXPECT_EQ(std::string_view(buf, format_double_json(buf, c.value)), c.text) << c.text;
  }
  struct FloatCase {
    float value;
    std::string_view text;
  };
  // Floats need their own shortest form: 0.7f widened to double would print as 0.699999988079071.
  // They also turn to exponents at other points than doubles, 1e13 and 1e-7.
  const FloatCase floats[] = {{0.7f, "0.7"}, {1e12f, "1000000000000.0"}, {1e13f, "1e13"}, {1e-6f, "0.000001"},
                              {1e-7f, "1e-7"}, {16777216.0f, "16777216.0"}};
  for (const auto& c : floats) {
    char buf[kFloatTextCapacity];
    EXPECT_EQ(std::string_view(buf, format_float_json(buf, c.value)), c.text) << c.text;
  }
  // The plain form spells out all the zeros instead of using an exponent, and names infinity,
  // which JSON cannot hold.
  EXPECT_EQ(format_double_plain(1e20), "100000000000000000000.0");
  EXPECT_EQ(format_double_plain(1e-7), "0.0000001");
  EXPECT_EQ(format_double_plain(2.5), "2.5");
  EXPECT_EQ(format_double_plain(-std::numeric_limits<double>::infinity()), "-inf");
}

TEST(SerdeJsonText, WriterEscapesMinimallyAndWritesNonFiniteAsNull) {
  Array a;
  // The length counts bytes, with the two of the final accented letter. Only the quote, the
  // backslash and bytes below 0x20 are escaped; 0x7f and UTF-8 pass unchanged.
  a.push_back(Value::string(std::string("q\"b\\n\nt\tr\rb\bf\fc\x01\x1f\x7f\xc3\xa9", 20)));
  a.push_back(Value::floating(std::nan("")));
  // The flag has the value written as a float, giving 0.7 and not the digits of the widened
  // double.
  a.push_back(Value::floating(0.7f, true));
  // Binary has no JSON form, so it is written as an array of byte numbers.
  a.push_back(Value::binary("\x01\xff"));
  EXPECT_EQ(write_json(Value::array(std::move(a))),
            "[\"q\\\"b\\\\n\\nt\\tr\\rb\\bf\\fc\\u0001\\u001f\x7f\xc3\xa9\",null,0.7,[1,255]]");
}

// Empty containers stay closed up as {} and [] even in this layout.
TEST(SerdeJsonText, PrettyLayoutIndentsByTwoSpaces) {
  auto v = parse_json(R"({"a":[1,{"b":null}],"c":{},"d":[]})");
  ASSERT_TRUE(v);
  EXPECT_EQ(write_json(*v, JsonStyle::Pretty),
            "{\n  \"a\": [\n    1,\n    {\n      \"b\": null\n    }\n  ],\n  \"c\": {},\n  \"d\": []\n}");
}

// JSON allows only string keys, so any other key is written as its own JSON text inside quotes: 1
// becomes "1" and an empty array "[]".
TEST(SerdeJsonText, NonStringKeysAreWrittenAsText) {
  Map m;
  m.emplace_back(Value::uinteger(1), Value::boolean(true));
  m.emplace_back(Value::array(), Value());
  EXPECT_EQ(write_json(Value::map(std::move(m))), R"({"1":true,"[]":null})");
}

}  // namespace
}  // namespace corvexa::core::serde
