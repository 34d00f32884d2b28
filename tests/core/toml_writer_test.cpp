#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/toml/layout.h"
#include "core/toml/toml.h"

namespace corvexa::core::toml {
namespace {

using serde::Value;

// A map from (key, value) pairs in the order given.
Value map(std::vector<std::pair<std::string, Value>> entries) {
  serde::Map m;
  for (auto& [k, v] : entries) m.emplace_back(Value::string(k), std::move(v));
  return Value::map(std::move(m));
}
Value str(std::string s) { return Value::string(std::move(s)); }
Value arr(std::vector<Value> items) { return Value::array(std::move(items)); }

std::string write(const Value& v, const WriteOptions& options = {}) {
  auto text = write_document(v, options);
  EXPECT_TRUE(text.has_value()) << text.error().message;
  return text.value_or("");
}

TEST(TomlWriter, LaysOutTablesInPreOrderWithImpliedHeadersLeftOut) {
  const Value doc = map({
      {"name", str("coder")},
      {"model", map({{"provider", str("anthropic")}, {"extra", map({{"k", Value::uinteger(1)}})}})},
      {"schedule", map({{"periodic", map({{"cron", str("0 * * * *")}})}})},
      {"tools", map({{"a", map({{"params", map({})}})}, {"b", map({{"x", Value::boolean(true)}})}})},
      {"metadata", map({})},
      {"fallback_models", arr({map({{"model", str("m1")}}), map({})})},
      {"context_injection", arr({})},
      {"enabled", Value::boolean(true)},  // a plain key after tables still belongs to the root
  });
  EXPECT_EQ(write(doc),
            "name = \"coder\"\n"
            "context_injection = []\n"
            "enabled = true\n"
            "\n[model]\nprovider = \"anthropic\"\n"
            "\n[model.extra]\nk = 1\n"
            "\n[schedule.periodic]\ncron = \"0 * * * *\"\n"
            "\n[tools.a.params]\n"
            "\n[tools.b]\nx = true\n"
            "\n[metadata]\n"
            "\n[[fallback_models]]\nmodel = \"m1\"\n"
            "\n[[fallback_models]]\n");
}

TEST(TomlWriter, WritesUnderATablePathAndOmitsAnEmptyRoot) {
  EXPECT_EQ(write(map({})), "");
  EXPECT_EQ(write(map({{"t", map({{"a", Value::integer(-1)}})}})), "[t]\na = -1\n");
  WriteOptions options;
  options.table_path = {"agents", "the role"};
  EXPECT_EQ(write(map({{"role", str("r")}, {"model", map({{"m", str("x")}})}}), options),
            "[agents.\"the role\"]\nrole = \"r\"\n\n[agents.\"the role\".model]\nm = \"x\"\n");
}

TEST(TomlWriter, FormatsArraysInlineUpToOneElementElseOnePerLine) {
  EXPECT_EQ(write(map({{"a", arr({})}, {"b", arr({str("x")})}, {"c", arr({str("x"), str("y")})}})),
            "a = []\nb = [\"x\"]\nc = [\n    \"x\",\n    \"y\",\n]\n");
  // Nested arrays and maps inside arrays stay inline.
  EXPECT_EQ(write(map({{"n", arr({arr({Value::uinteger(1), Value::uinteger(2)}), arr({})})},
                       {"m", arr({map({{"k", Value::uinteger(1)}}), Value::uinteger(2)})}})),
            "n = [\n    [\n    1,\n    2,\n],\n    [],\n]\nm = [\n    { k = 1 },\n    2,\n]\n");
}

TEST(TomlWriter, TheOneLineLayoutKeepsEveryArrayOnItsLine) {
  const Value doc = map({{"a", arr({})},
                         {"c", arr({str("x"), str("y")})},
                         {"n", arr({arr({Value::uinteger(1), Value::uinteger(2)}), map({{"k", arr({str("z"), str("w")})}})})},
                         {"t", map({{"list", arr({Value::uinteger(3), Value::uinteger(4)})}})}});
  auto text = write_document(doc, ArrayLayout::OneLine);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, "a = []\nc = [\"x\", \"y\"]\nn = [[1, 2], { k = [\"z\", \"w\"] }]\n\n[t]\nlist = [3, 4]\n");
  auto read = parse_to_value(*text);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(write(*read), write(doc)) << "the same tree in either layout";
}

TEST(TomlWriter, QuotesKeysOnlyWhenNeeded) {
  EXPECT_EQ(write(map({{"bare_key-1", Value::uinteger(1)},
                       {"", Value::uinteger(2)},
                       {"a b", Value::uinteger(3)},
                       {"a\"b", Value::uinteger(4)},
                       {"c\\d", Value::uinteger(5)},
                       {"it's \"x\"", Value::uinteger(6)},
                       {"tab\there", Value::uinteger(7)},
                       {"é", Value::uinteger(8)}})),
            "bare_key-1 = 1\n\"\" = 2\n\"a b\" = 3\n'a\"b' = 4\n'c\\d' = 5\n\"it's \\\"x\\\"\" = 6\n"
            "\"tab\\there\" = 7\n\"é\" = 8\n");
}

TEST(TomlWriter, ChoosesTheFirstStringFormThatHoldsTheText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain\ttab", "\"plain\ttab\""},
      {"say \"hi\"", "'say \"hi\"'"},
      {"C:\\dir", "'C:\\dir'"},
      {"it's \"q\"", "\"\"\"it's \"q\"\"\"\""},
      {"two\nlines", "\"\"\"\ntwo\nlines\"\"\""},
      {"a\\b\nc", "'''\na\\b\nc'''"},
      {"it's \"\"\" \\ x", "'''it's \"\"\" \\ x'''"},
      {"bell\x07 it's \\", "\"bell\\u0007 it's \\\\\""},
      {"cr\r\n'''\"\"\"", "\"\"\"\ncr\\r\n'''\"\"\\\"\"\"\""},
      {"del\x7F'", "\"del\\u007F'\""},
      {"", "\"\""},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(format_string(text), expected);
    // Whatever the form, the text reads back unchanged.
    auto back = parse_to_value("v = " + expected);
    ASSERT_TRUE(back.has_value()) << expected;
    EXPECT_EQ(serde::find(back->as_map(), "v")->as_string(), text) << expected;
  }
}

TEST(TomlWriter, FormatsFloatsInShortestPlainForm) {
  const std::vector<std::pair<double, std::string>> cases = {
      {24.0, "24.0"},
      {0.1, "0.1"},
      {-1.5, "-1.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e-7, "0.0000001"},
      {1e20, "100000000000000000000.0"},
      {123456.789, "123456.789"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {-std::numeric_limits<double>::quiet_NaN(), "-nan"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_float(value), text);
}

TEST(TomlWriter, RefusesWhatTomlCannotHold) {
  const std::vector<Value> bad = {
      map({{"metadata", map({{"k", Value::null()}})}}),
      map({{"a", arr({Value::uinteger(1), Value::null()})}}),
  };
  for (const auto& v : bad) {
    auto text = write_document(v);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().message, "unsupported unit type");
  }
  serde::Map numeric_key;
  numeric_key.emplace_back(Value::uinteger(1), Value::uinteger(2));
  EXPECT_EQ(write_document(Value::map(numeric_key)).error().message, "map key was not a string");
  EXPECT_FALSE(write_document(Value::uinteger(1)).has_value());
}

TEST(TomlWriter, WrittenTextReadsBackAsTheSameTree) {
  const Value doc = map({
      {"s", str("multi\nline \"\"\" '''")},
      {"u", Value::uinteger(18446744073709551615ULL)},
      {"i", Value::integer(-9223372036854775807LL - 1)},
      {"f", Value::floating(2.5e-300)},
      {"d", Value::datetime("1979-05-27T07:32:00Z")},
      {"t", map({{"x y", map({{"inline", map({{"k", arr({Value::boolean(false)})}})}})},
                 {"list", arr({map({{"deep", map({{"z", Value::uinteger(0)}})}})})}})},
  });
  const std::string text = write(doc);
  auto back = parse_to_value(text);
  ASSERT_TRUE(back.has_value()) << back.error().display(text);
  EXPECT_EQ(*back, doc) << text;
}

// "k0.k1.….k{n-1}"
std::string dotted(std::size_t parts) {
  std::string key = "k0";
  for (std::size_t i = 1; i < parts; ++i) key += ".k" + std::to_string(i);
  return key;
}

TEST(TomlWriter, ParserAndWriterCountNestingTheSameWay) {
  // Documents whose tree lies deeper than the bound, however it is spelled,
  // are refused by the parser; just inside the bound, they write back to a
  // document the parser accepts, holding the same tree.
  const std::vector<std::string> too_deep = {
      dotted(128) + " = {x = {y = 1}}",
      "a = [{" + dotted(128) + " = 1}, 1]",
      "[" + dotted(128) + "]\nx = {}",
      "[[" + dotted(128) + "]]",
      "[[a]]\n[a." + dotted(127) + "]",
  };
  for (const auto& text : too_deep) {
    auto doc = parse(text);
    ASSERT_FALSE(doc) << text.substr(0, 40);
    EXPECT_TRUE(doc.error().message.ends_with("nested too deeply")) << doc.error().message;
  }
  const std::vector<std::string> at_bound = {
      dotted(127) + " = {x = 1}",
      "a = [{" + dotted(127) + " = 1}, 1]",
      "[" + dotted(127) + "]\nx = {}",
      "[[" + dotted(127) + "]]\nx = 1",
      "a = " + std::string(128, '[') + std::string(128, ']'),
  };
  for (const auto& text : at_bound) {
    auto tree = parse_to_value(text);
    ASSERT_TRUE(tree) << text.substr(0, 40) << ": " << tree.error().message;
    auto written = write_document(*tree);
    ASSERT_TRUE(written) << written.error().message;
    auto again = parse_to_value(*written);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(*again, *tree);
  }
  // A tree built in code past the bound is refused by the writer.
  Value deep = Value::uinteger(1);
  for (int i = 0; i < 130; ++i) deep = map({{"k", std::move(deep)}});  // the innermost at level 129
  auto refused = write_document(deep);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "values nested too deeply");
}

TEST(TomlWriter, InlineTablesAndDottedKeysKeepTheOrderRead) {
  const std::string text =
      "[memory]\nbackend = { kind = \"sqlite\" }\nname = \"alice\"\nlimits.max = 3\nlist = [{ a = 1 }]\n"
      "last = true\n";
  auto tree = parse_to_value(text);
  ASSERT_TRUE(tree);
  const std::string written = write(*tree);
  EXPECT_EQ(written,
            "[memory]\nbackend = { kind = \"sqlite\" }\nname = \"alice\"\nlimits = { max = 3 }\nlist = [{ a = 1 }]\n"
            "last = true\n");
  auto again = parse_to_value(written);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *tree);  // maps compare in order
  // Tables built in code still take the canonical layout.
  EXPECT_EQ(write(map({{"t", map({{"a", Value::uinteger(1)}})}, {"b", Value::uinteger(2)}})),
            "b = 2\n\n[t]\na = 1\n");
}

}  // namespace
}  // namespace corvexa::core::toml
