// Codec rules beyond the basic record: a flattened member record, an
// enumeration with more spellings than names, absent optional values left out
// of TOML, and MessagePack binary data read where a sequence is expected.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/serde/serde.h"
#include "core/serde/toml_codec.h"
#include "support/hex.h"

namespace corvexa::core::serde::flat {
namespace {

using testing::hex;
using testing::unhex;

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
      .defaults_from_record();
}

enum class Mode { Off, On };
constexpr auto serde_describe(Tag<Mode>) {
  return enumeration<Mode>("Mode", {{Mode::Off, "off"}, {Mode::On, "on"}})
      .accepting({{Mode::Off, "off"}, {Mode::Off, "no"}, {Mode::On, "on"}, {Mode::On, "yes"}});
}

struct Pair {
  std::string a;
  std::optional<std::string> b;
  std::vector<std::string> c;
  friend bool operator==(const Pair&, const Pair&) = default;
};
constexpr auto serde_describe(Tag<Pair>) {
  return record<Pair>("Pair", field("a", &Pair::a), field("b", &Pair::b), field("c", &Pair::c)).defaults_from_record();
}

Value map_of(std::vector<std::pair<Value, Value>> entries) { return Value::map(std::move(entries)); }
Value str(std::string s) { return Value::string(std::move(s)); }

TEST(SerdeFlatten, KeysOfTheMemberSitInTheEnclosingMap) {
  const Grants g{{"shell_exec"}, true, Routes{"openai", std::nullopt}};
  EXPECT_EQ(to_json(g), R"({"tools":["shell_exec"],"spawn":true,"image":"openai"})");
  // Always a map, whatever shape the sink asks for.
  EXPECT_EQ(hex(to_msgpack(g, Shape::Positional)), hex(to_msgpack(g)));
  EXPECT_EQ(hex(to_msgpack(g)), "83a5746f6f6c7391aa7368656c6c5f65786563a5737061776ec3a5696d616765a66f70656e6169");
  auto back = from_json<Grants>(R"({"image":"openai","tools":["shell_exec"],"spawn":true,"other":1})");
  ASSERT_TRUE(back.has_value()) << back.error().display();
  EXPECT_EQ(*back, g);
}

TEST(SerdeFlatten, ReadingRules) {
  // An alias fills its member; with the key beside it the member is a duplicate.
  auto aliased = from_json<Grants>(R"({"vision":"groq"})");
  ASSERT_TRUE(aliased.has_value());
  EXPECT_EQ(aliased->routes.image, "groq");
  EXPECT_EQ(from_json<Grants>(R"({"vision":"a","tools":[],"image":"b"})").error().message, "duplicate field `image`");
  // Integer keys are dropped, not taken as positions; other non-text keys fail.
  auto ints = from_value<Grants>(map_of({{Value::uinteger(0), str("x")}, {Value::integer(-1), str("y")},
                                         {str("spawn"), Value::boolean(true)}}),
                                 Source::MessagePack);
  ASSERT_TRUE(ints.has_value());
  EXPECT_EQ(*ints, (Grants{{}, true, {}}));
  EXPECT_EQ(from_value<Grants>(map_of({{Value::boolean(true), str("x")}}), Source::MessagePack).error().message,
            "invalid type: boolean `true`, expected field identifier");
  // The member's own errors carry its key.
  auto bad = from_json<Grants>(R"({"speech":5})");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "invalid type: integer `5`, expected a string");
  EXPECT_EQ(bad.error().path_text(), "speech");
  // No positional form.
  EXPECT_EQ(from_json<Grants>(R"([["a"], true])").error().message, "invalid type: sequence, expected struct Grants");
}

TEST(SerdeSpellings, ReadersTakeEverySpellingAndWritersTheName) {
  const struct {
    Value in;
    Source source;
    Mode mode;
  } cases[] = {
      {str("no"), Source::Json, Mode::Off},
      {str("yes"), Source::Toml, Mode::On},
      {map_of({{str("yes"), Value::null()}}), Source::Json, Mode::On},
      // Positions name the values, not the spellings.
      {Value::uinteger(1), Source::MessagePack, Mode::On},
      {map_of({{Value::uinteger(1), Value::null()}}), Source::MessagePack, Mode::On},
  };
  for (const auto& c : cases) {
    auto m = from_value<Mode>(c.in, c.source);
    ASSERT_TRUE(m.has_value()) << m.error().message;
    EXPECT_EQ(*m, c.mode);
  }
  EXPECT_EQ(to_json(Mode::On), R"("on")");
  EXPECT_EQ(from_value<Mode>(str("On"), Source::Json).error().message,
            "unknown variant `On`, expected one of `off`, `no`, `on`, `yes`");
  EXPECT_EQ(from_value<Mode>(Value::uinteger(2), Source::MessagePack).error().message,
            "invalid value: integer `2`, expected variant index 0 <= i < 2");
}

TEST(SerdeAbsentInToml, AbsentOptionalsAreLeftOutOfTomlOnly) {
  const Pair p{"x", std::nullopt, {}};
  EXPECT_EQ(to_json(p), R"({"a":"x","b":null,"c":[]})");
  auto text = to_toml(p);
  ASSERT_TRUE(text.has_value()) << text.error().message;
  EXPECT_EQ(*text, "a = \"x\"\nc = []\n");
  EXPECT_EQ(from_toml<Pair>(*text).value(), p);
}

TEST(SerdeBytesAsSequence, MessagePackBinaryReadsAsItsBytes) {
  // An empty binary is an empty list or a record of defaults.
  auto empty_list = from_msgpack<Pair>(unhex("81 a1 63 c4 00"));
  ASSERT_TRUE(empty_list.has_value()) << empty_list.error().message;
  EXPECT_TRUE(empty_list->c.empty());
  auto defaults = from_msgpack<Pair>(unhex("c4 00"));
  ASSERT_TRUE(defaults.has_value());
  EXPECT_EQ(*defaults, Pair{});
  // A byte is a number, not a text.
  EXPECT_EQ(from_msgpack<Pair>(unhex("c4 01 41")).error().message,
            "invalid type: integer `65`, expected a string");
  EXPECT_EQ(from_msgpack<std::vector<std::uint8_t>>(unhex("c4 02 01 ff")).value(),
            (std::vector<std::uint8_t>{1, 255}));
  // Only MessagePack: elsewhere binary is not a sequence.
  EXPECT_FALSE(from_value<std::vector<std::uint8_t>>(Value::binary("a"), Source::Json).has_value());
}

}  // namespace
}  // namespace corvexa::core::serde::flat
