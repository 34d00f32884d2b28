// Record rules beyond the basic ones: flattened member records, records read
// only as maps, enumerations with spellings of their own, the lenient list and
// map readers, and absent optionals in formats without null.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/serde/lenient.h"
#include "core/serde/serde.h"
#include "core/serde/toml_codec.h"
#include "support/hex.h"

namespace corvexa::serde::rules {
namespace {

using testing::hex;
using testing::unhex;

// A routing-like record flattened into a grants-like one.
struct Routes {
  std::optional<std::string> image;
  std::optional<std::string> speech;
  friend bool operator==(const Routes&, const Routes&) = default;
};
constexpr auto serde_describe(Tag<Routes>) {
  return record<Routes>("Routes", field("image", &Routes::image).alias("vision").omit_if_none(),
                        field("speech", &Routes::speech).omit_if_none());
}

struct Grants {
  std::vector<std::string> tools;
  bool spawn = false;
  Routes routes;
  friend bool operator==(const Grants&, const Grants&) = default;
};
constexpr auto serde_describe(Tag<Grants>) {
  return record<Grants>("Grants", field("tools", &Grants::tools), field("spawn", &Grants::spawn),
                        flatten(&Grants::routes))
      .defaults_from_record()
      .named_form_only();
}

template <class T>
std::string json_error(std::string_view text) {
  auto r = from_json<T>(text);
  return r ? std::string("(read)") : r.error().message;
}

TEST(SerdeFlatten, ReadsTheLeftoverKeysAsTheMemberRecord) {
  auto g = from_json<Grants>(R"({"vision": "p/m", "tools": ["a"], "other": 1, "speech": "s"})");
  ASSERT_TRUE(g) << g.error().display();
  EXPECT_EQ(*g, (Grants{{"a"}, false, {"p/m", "s"}}));
  // Written after the own fields, under the main key, counted in the header.
  EXPECT_EQ(to_json(*g), R"({"tools":["a"],"spawn":false,"image":"p/m","speech":"s"})");
  EXPECT_EQ(hex(to_msgpack(*g)), "84a5746f6f6c7391a161a5737061776ec2a5696d616765a3702f6da6737065656368a173");
  EXPECT_EQ(hex(to_msgpack(Grants{})), "82a5746f6f6c7390a5737061776ec2");
  auto back = from_msgpack<Grants>(to_msgpack(*g));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *g);
}

TEST(SerdeFlatten, ErrorsOfTheMemberAndOfTheShape) {
  EXPECT_EQ(json_error<Grants>(R"({"vision": "a", "image": "b"})"), "duplicate field `image`");
  EXPECT_EQ(json_error<Grants>(R"({"speech": 1})"), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(json_error<Grants>(R"({"tools": [], "tools": []})"), "duplicate field `tools`");
  EXPECT_EQ(json_error<Grants>(R"([["a"], true])"), "invalid type: sequence, expected struct Grants");
  EXPECT_EQ(json_error<Grants>(R"("x")"), "invalid type: string \"x\", expected struct Grants");
}

// Spellings: a written name per value, more names read, listed in their own
// order when a name is unknown.
enum class Access { ReadWrite, ReadOnly };
constexpr auto serde_describe(Tag<Access>) {
  return enumeration<Access>("Access", {{Access::ReadWrite, "readwrite"}, {Access::ReadOnly, "readonly"}},
                             {{"rw", Access::ReadWrite}, {"readwrite", Access::ReadWrite}, {"r", Access::ReadOnly},
                              {"readonly", Access::ReadOnly}});
}

TEST(SerdeEnumerationSpellings, ReadsEverySpellingAndWritesTheName) {
  const std::pair<std::string_view, Access> cases[] = {{R"("rw")", Access::ReadWrite},
                                                       {R"("readwrite")", Access::ReadWrite},
                                                       {R"("r")", Access::ReadOnly},
                                                       {R"({"r": null})", Access::ReadOnly}};
  for (const auto& [text, want] : cases) {
    auto a = from_json<Access>(text);
    ASSERT_TRUE(a) << text;
    EXPECT_EQ(*a, want) << text;
  }
  EXPECT_EQ(to_json(Access::ReadOnly), R"("readonly")");
  EXPECT_EQ(json_error<Access>(R"("RW")"),
            "unknown variant `RW`, expected one of `rw`, `readwrite`, `r`, `readonly`");
  // Positions count the values, not the spellings.
  auto pos = from_msgpack<Access>(unhex("01"));
  ASSERT_TRUE(pos);
  EXPECT_EQ(*pos, Access::ReadOnly);
  EXPECT_EQ(from_msgpack<Access>(unhex("02")).error().message,
            "invalid value: integer `2`, expected variant index 0 <= i < 2");
}

// Lenient readers.
struct Lists {
  std::vector<std::string> plain;
  std::optional<std::vector<std::string>> maybe;
  std::map<std::string, int> table;
  friend bool operator==(const Lists&, const Lists&) = default;
};
constexpr auto serde_describe(Tag<Lists>) {
  return record<Lists>("Lists", field("plain", &Lists::plain).read_with(vec_lenient<std::string>).defaulted(),
                       field("maybe", &Lists::maybe).read_with(opt_vec_lenient<std::string>).omit_if_none(),
                       field("table", &Lists::table).read_with(map_lenient<std::map<std::string, int>>).defaulted());
}

TEST(SerdeLenient, WrongKindsReadAsEmptyButWrongElementsFail) {
  struct Case {
    std::string_view json;
    Lists want;
  };
  const Case cases[] = {
      {R"({})", {}},
      {R"({"plain": "*", "maybe": "self.*", "table": [1, 2]})", {}},
      {R"({"plain": {"a": 1}, "maybe": null, "table": 3})", {}},
      {R"({"plain": ["a", "a"], "maybe": [], "table": {"k": 1}})", {{"a", "a"}, std::vector<std::string>{}, {{"k", 1}}}},
  };
  for (const auto& c : cases) {
    auto r = from_json<Lists>(c.json);
    ASSERT_TRUE(r) << c.json << ": " << r.error().display();
    EXPECT_EQ(*r, c.want) << c.json;
  }
  auto bad = from_json<Lists>(R"({"plain": ["a", 1]})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid type: integer `1`, expected a string");
  EXPECT_EQ(bad.error().path_text(), "plain.1");
  EXPECT_EQ(json_error<Lists>(R"({"maybe": [true]})"), "invalid type: boolean `true`, expected a string");
  EXPECT_EQ(json_error<Lists>(R"({"table": {"k": "v"}})"), "invalid type: string \"v\", expected i32");
}

// Absent optionals: null where the format has it, left out in TOML.
struct Endpoint {
  std::string name;
  std::optional<std::string> url;
  std::optional<std::uint64_t> timeout;
};
constexpr auto serde_describe(Tag<Endpoint>) {
  return record<Endpoint>("Endpoint", field("name", &Endpoint::name), field("url", &Endpoint::url),
                          field("timeout", &Endpoint::timeout));
}

TEST(SerdeNull, AbsentOptionalsAreNullInJsonAndMessagePackAndLeftOutOfToml) {
  const Endpoint e{"x", std::nullopt, 5};
  EXPECT_EQ(to_json(e), R"({"name":"x","url":null,"timeout":5})");
  EXPECT_EQ(hex(to_msgpack(e)), "83a46e616d65a178a375726cc0a774696d656f757405");
  auto toml = to_toml(e);
  ASSERT_TRUE(toml) << toml.error().message;
  EXPECT_EQ(*toml, "name = \"x\"\ntimeout = 5\n");
  const Value tree = to_toml_value(e);
  ASSERT_TRUE(tree.is_map());
  EXPECT_EQ(tree.as_map().size(), 2u);
  EXPECT_EQ(to_value(e).as_map().size(), 3u);
}

}  // namespace
}  // namespace corvexa::serde::rules
