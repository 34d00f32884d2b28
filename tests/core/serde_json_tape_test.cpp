// The token tape of JSON text: it accepts and refuses exactly what the value
// tree reader does, and its lookups behave as a JSON value's do.

#include <gtest/gtest.h>

#include <string>

#include "core/serde/json_tape.h"
#include "core/serde/json_text.h"

namespace corvexa::core::serde {
namespace {

// The tape's document as a value tree, to compare with parse_json's.
Value to_tree(JsonTape::Ref r) {
  switch (r.kind()) {
    case Kind::Bool: return Value::boolean(r.as_bool());
    case Kind::UInt: return Value::uinteger(r.as_uint());
    case Kind::Int: return Value::integer(r.as_int());
    case Kind::Float: return Value::floating(r.as_float());
    case Kind::String: return Value::string(std::string(r.as_string()));
    case Kind::Array: {
      Array a;
      for (JsonTape::Ref item : r.elements()) a.push_back(to_tree(item));
      EXPECT_EQ(a.size(), r.size());
      return Value::array(std::move(a));
    }
    case Kind::Map:  // the cases below hold only empty objects; lookups are tested apart
      EXPECT_EQ(r.size(), 0u);
      return Value::map();
    default: return Value();
  }
}

TEST(SerdeJsonTape, AcceptsAndRefusesWhatTheTreeReaderDoes) {
  const std::string_view cases[] = {
      "[1, -2, 3.5, true, false, null, \"a\\nb\", \"caf\xc3\xa9\", [], [[]], -0, 18446744073709551616]",
      "\"\\u00e9\\ud83d\\ude00\"", "  7  ", "{}",
      // Refused, each with the tree reader's error.
      "", "[1] x", "[1,]", "[1 2]", "{\"a\":1,}", "{1:2}", "\"abc", "\"a\x01\"", "\"\\x\"", "\"\\ud800x\"",
      "\"\xff\"", "\"\xe2\x80", "trux", "01", "1.e5", "1e999", std::string_view("[[[[", 4)};
  JsonTape tape;
  for (const std::string_view text : cases) {
    const auto tree = parse_json(text);
    const auto read = tape.parse(text);
    ASSERT_EQ(read.has_value(), tree.has_value()) << text;
    if (!tree) {
      EXPECT_EQ(read.error().display(), tree.error().display()) << text;
      EXPECT_FALSE(tape.root().exists());
      continue;
    }
    EXPECT_EQ(to_tree(tape.root()), *tree) << text;
  }
  std::string deep(200, '[');
  EXPECT_EQ(tape.parse(deep).error().message, "recursion limit exceeded");
}

TEST(SerdeJsonTape, FindsMembersAsAJsonValueDoes) {
  JsonTape tape;
  const std::string text =
      R"({"k": 1, "s": "p\"q", "nested": {"k": [1, {"k": 2}], "x": "\u0041"}, "k": 3, "t": "r\ts", "e": []})";
  ASSERT_TRUE(tape.parse(text));
  const JsonTape::Ref root = tape.root();
  EXPECT_EQ(root.size(), 6u);
  EXPECT_EQ(root["k"].as_uint(), 3u);  // a key given twice: the later value
  EXPECT_EQ(root["s"].as_string(), "p\"q");
  EXPECT_EQ(root["t"].as_string(), "r\ts");
  EXPECT_EQ(root["nested"]["x"].as_string(), "A");
  EXPECT_EQ(root["nested"]["k"].size(), 2u);
  EXPECT_FALSE(root["missing"].exists());
  EXPECT_FALSE(root["k"]["k"].exists());  // not a map
  EXPECT_FALSE(root["e"]["k"].exists());
  EXPECT_EQ(root["missing"].kind(), Kind::Null);
  int visited = 0;
  for (JsonTape::Ref r : root["k"].elements()) visited += static_cast<int>(r.size()) + 1;
  EXPECT_EQ(visited, 0);

  const auto [k, t, none, e] = root.members(std::array<std::string_view, 4>{"k", "t", "none", "e"});
  EXPECT_EQ(k.as_uint(), 3u);
  EXPECT_EQ(t.as_string(), "r\ts");
  EXPECT_FALSE(none.exists());
  EXPECT_TRUE(e.is_array());

  // The same tape reads the next document afresh.
  ASSERT_TRUE(tape.parse(R"(["a\\b", "c"])"));
  std::string joined;
  for (JsonTape::Ref r : tape.root().elements()) joined += std::string(r.as_string()) + "|";
  EXPECT_EQ(joined, "a\\b|c|");
}

}  // namespace
}  // namespace corvexa::core::serde
