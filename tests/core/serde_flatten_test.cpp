// Codec rules beyond the basic record: a flattened member record, an
// embedded member record, an
// enumeration with more spellings than names, absent optional values left out
// of TOML, and MessagePack binary data read where a sequence is expected.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/serde/serde.h"
#include "core/serde/toml_codec.h"
#include "support/hex.h"
#include "support/record_forms.h"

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

// The same fields declared once in a shared record and embedded in two
// places, and spelled out: every form must be the same.
struct Knobs {
  std::optional<float> heat;
  std::uint32_t depth = 3;
  friend bool operator==(const Knobs&, const Knobs&) = default;
};
constexpr auto serde_describe(Tag<Knobs>) {
  return record<Knobs>("Knobs", field("heat", &Knobs::heat).alias("warmth").omit_if_none(),
                       field("depth", &Knobs::depth))
      .defaults_from_record();
}

struct Spliced {
  std::string name;
  Knobs knobs;
  bool on = false;
  std::map<std::string, int> rest;
  friend bool operator==(const Spliced&, const Spliced&) = default;
};
constexpr auto serde_describe(Tag<Spliced>) {
  return record<Spliced>("Spliced", field("name", &Spliced::name), embed(&Spliced::knobs),
                         field("on", &Spliced::on).defaulted(), catch_all(&Spliced::rest));
}

struct Spelled {
  std::string name;
  std::optional<float> heat;
  std::uint32_t depth = 3;
  bool on = false;
  std::map<std::string, int> rest;
};
constexpr auto serde_describe(Tag<Spelled>) {
  return record<Spelled>("Spliced", field("name", &Spelled::name),
                         field("heat", &Spelled::heat).alias("warmth").omit_if_none(),
                         field("depth", &Spelled::depth).defaulted(), field("on", &Spelled::on).defaulted(),
                         catch_all(&Spelled::rest));
}

// Without a catch-all the record keeps its positional form.
struct Row {
  Knobs knobs;
  std::string label;
  friend bool operator==(const Row&, const Row&) = default;
};
constexpr auto serde_describe(Tag<Row>) {
  return record<Row>("Row", embed(&Row::knobs), field("label", &Row::label));
}
struct RowSpelled {
  std::optional<float> heat;
  std::uint32_t depth = 3;
  std::string label;
};
constexpr auto serde_describe(Tag<RowSpelled>) {
  return record<RowSpelled>("Row", field("heat", &RowSpelled::heat).alias("warmth").omit_if_none(),
                            field("depth", &RowSpelled::depth).defaulted(), field("label", &RowSpelled::label));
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

TEST(SerdeEmbed, FieldsStandAtTheMembersPlaceInEveryForm) {
  const Spliced s{"a", Knobs{0.5f, 7}, true, {{"zz", 1}}};
  const Spelled spelled{"a", 0.5f, 7, true, {{"zz", 1}}};
  EXPECT_EQ(to_json(s), R"({"name":"a","heat":0.5,"depth":7,"on":true,"zz":1})");
  EXPECT_EQ(to_json(s), to_json(spelled));
  EXPECT_EQ(hex(to_msgpack(s)), hex(to_msgpack(spelled)));
  EXPECT_EQ(to_toml(s).value(), to_toml(spelled).value());
  testing::expect_round_trips(s);

  // Positions count the embedded fields; an absent value before a written
  // one is written as null.
  const Row row{Knobs{std::nullopt, 9}, "x"};
  const RowSpelled row_spelled{std::nullopt, 9, "x"};
  EXPECT_EQ(hex(to_msgpack(row, Shape::Positional)), hex(to_msgpack(row_spelled, Shape::Positional)));
  EXPECT_EQ(hex(to_msgpack(row, Shape::Positional)), "93c009a178");
  EXPECT_EQ(hex(to_msgpack(row)), hex(to_msgpack(row_spelled)));
  testing::expect_round_trips(row);
  auto positional = from_msgpack<Row>(unhex("93 ca 3f 00 00 00 02 a1 79"));
  ASSERT_TRUE(positional.has_value()) << positional.error().display();
  EXPECT_EQ(*positional, (Row{Knobs{0.5f, 2}, "y"}));
}

TEST(SerdeEmbed, ReadingRulesAreTheFieldsOwn) {
  // Absent keys take the embedded record's defaults; an alias fills its
  // member; unknown keys go to the catch-all, never to the embedded record.
  auto read = from_json<Spliced>(R"({"name":"n","warmth":1.5,"other":2})");
  ASSERT_TRUE(read.has_value()) << read.error().display();
  EXPECT_EQ(*read, (Spliced{"n", Knobs{1.5f, 3}, false, {{"other", 2}}}));
  // Errors name the inner key, and read as for the spelled-out record.
  const std::string_view bad[] = {R"({"name":"n","depth":-1})", R"({"name":"n","heat":1,"warmth":2})",
                                  R"({"depth":1})", R"({"name":"n","depth":"deep"})"};
  for (const std::string_view text : bad) {
    auto embedded = from_json<Spliced>(text);
    auto spelled_out = from_json<Spelled>(text);
    ASSERT_FALSE(embedded.has_value()) << text;
    ASSERT_FALSE(spelled_out.has_value()) << text;
    EXPECT_EQ(embedded.error().display(), spelled_out.error().display()) << text;
    EXPECT_EQ(embedded.error().path_text(), spelled_out.error().path_text()) << text;
  }
  EXPECT_EQ(from_json<Spliced>(R"({"name":"n","depth":-1})").error().path_text(), "depth");
  EXPECT_EQ(from_msgpack<Row>(unhex("91 c0")).error().message,
            from_msgpack<RowSpelled>(unhex("91 c0")).error().message);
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
