// Schedule mode and priority: written forms per format, and what each reader
// accepts and refuses, with its texts.

#include <gtest/gtest.h>

#include <string>

#include "core/serde/toml_codec.h"
#include "support/hex.h"
#include "types/identity/schedule.h"

namespace corvexa::types {
namespace {

using corvexa::testing::hex;
using corvexa::testing::unhex;
using S = ScheduleMode;

// Gives the two settings named keys, since a TOML document is a table at its top level and can't
// be a bare "reactive". The JSON and MessagePack helpers below read ScheduleMode without it.
struct Manifest {
  ScheduleMode schedule;
  // The initial value doubles as the default for a document without this key, because the
  // description takes its defaults from the record.
  Priority priority = Priority::Normal;
  friend bool operator==(const Manifest&, const Manifest&) = default;
};
// Either key may be left out, which lets the reader tables below set just the one they test.
// Fields are listed schedule first, but the writer puts priority ahead of a [schedule.x] header:
// in TOML, a key after such a header would belong to that table.
constexpr auto serde_describe(serde::Tag<Manifest>) {
  return serde::record<Manifest>("Manifest", serde::field("schedule", &Manifest::schedule),
                                 serde::field("priority", &Manifest::priority))
      .defaults_from_record();
}

// Flattens a mode into one line, so that a table row can hold either a successful reading or an
// error text in the same column. The last line dereferences without a check and relies on the
// three branches above having ruled out the other alternatives; a new mode needs its own branch
// before it.
std::string describe(const ScheduleMode& s) {
  if (s.get_if<S::Reactive>()) return "reactive";
  if (const auto* p = s.get_if<S::Periodic>()) return "periodic " + p->cron;
  if (const auto* p = s.get_if<S::Proactive>()) {
    std::string out = "proactive";
    // The space goes before each condition, so {"a", "b"} gives "proactive a b" and an empty list
    // gives plain "proactive".
    for (const auto& c : p->conditions) out += " " + c;
    return out;
  }
  return "continuous " + std::to_string(s.get_if<S::Continuous>()->check_interval_secs);
}

// Reads the record straight from TOML text. This reader wraps its error, so the message sits one
// level deeper than in tree_outcome; only the message is compared, not what surrounds it.
std::string text_outcome(std::string_view toml) {
  auto m = serde::from_toml<Manifest>(toml);
  return m ? describe(m->schedule) : m.error().error.message;
}

// Reads the same record in two steps, through a parsed value tree. A syntax error gets its own
// marker, so a mistyped row can't pass for a refusal by the reader.
std::string tree_outcome(std::string_view toml) {
  auto tree = core::toml::parse_to_value(toml);
  if (!tree) return "(bad TOML)";
  auto m = serde::from_value<Manifest>(*tree, serde::Source::TomlValue);
  return m ? describe(m->schedule) : m.error().message;
}

// A bare mode is enough here because a JSON document may be a lone string.
std::string json_outcome(std::string_view json) {
  auto s = serde::from_json<ScheduleMode>(json);
  return s ? describe(*s) : s.error().message;
}

std::string msgpack_outcome(std::string_view hex_text) {
  auto s = serde::from_msgpack<ScheduleMode>(unhex(hex_text));
  return s ? describe(*s) : s.error().message;
}

// An empty document leaves every field to the defaults. Comparing with Manifest{} would still pass
// if the defaults themselves changed, so the last two checks pin the actual values.
TEST(ScheduleMode, DefaultsAreReactiveAndNormal) {
  auto m = serde::from_toml<Manifest>("");
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, Manifest{});
  EXPECT_EQ(describe(m->schedule), "reactive");
  EXPECT_EQ(m->priority, Priority::Normal);
}

TEST(ScheduleMode, WrittenFormsPerFormat) {
  struct Case {
    ScheduleMode mode;
    std::string_view toml;
    std::string_view json;
    std::string_view msgpack;
  };
  // The continuous row is built without an interval and still writes 300 in all three formats: a
  // default value is written out, not omitted.
  const Case cases[] = {
      {S{S::Reactive{}}, "schedule = \"reactive\"\npriority = \"High\"\n", R"("reactive")", "a87265616374697665"},
      {S{S::Periodic{"0 * * * *"}}, "priority = \"High\"\n\n[schedule.periodic]\ncron = \"0 * * * *\"\n",
       R"({"periodic":{"cron":"0 * * * *"}})", "81a8706572696f64696381a463726f6ea930202a202a202a202a"},
      {S{S::Proactive{{"a", "b"}}},
       "priority = \"High\"\n\n[schedule.proactive]\nconditions = [\n    \"a\",\n    \"b\",\n]\n",
       R"({"proactive":{"conditions":["a","b"]}})", "81a970726f61637469766581aa636f6e646974696f6e7392a161a162"},
      {S{S::Continuous{}}, "priority = \"High\"\n\n[schedule.continuous]\ncheck_interval_secs = 300\n",
       R"({"continuous":{"check_interval_secs":300}})",
       "81aa636f6e74696e756f757381b3636865636b5f696e74657276616c5f73656373cd012c"},
  };
  for (const auto& c : cases) {
    // High is deliberately not the default. With Normal, a priority lost in writing or reading
    // would be filled in again and the comparison would still pass.
    const Manifest m{c.mode, Priority::High};
    auto text = serde::to_toml(m);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.toml);
    EXPECT_EQ(serde::to_json(c.mode), c.json);
    EXPECT_EQ(hex(serde::to_msgpack(c.mode)), c.msgpack);
    // Each form reads back unchanged.
    auto from_text = serde::from_toml<Manifest>(*text);
    // ASSERT, not EXPECT, because the next line dereferences the result; a failure here also ends
    // the test before the remaining rows.
    ASSERT_TRUE(from_text) << from_text.error().display();
    EXPECT_EQ(*from_text, m);
    // This round trip goes through the value tree alone, with no TOML text in between.
    auto from_tree = serde::from_value<Manifest>(serde::to_value(m), serde::Source::TomlValue);
    ASSERT_TRUE(from_tree) << from_tree.error().message;
    EXPECT_EQ(*from_tree, m);
    // Reads the expected text rather than the writer's output, so a writer that goes wrong doesn't
    // hide what the reader does.
    auto from_json = serde::from_json<ScheduleMode>(c.json);
    ASSERT_TRUE(from_json) << from_json.error().message;
    EXPECT_EQ(*from_json, c.mode);
    auto from_pack = serde::from_msgpack<ScheduleMode>(unhex(c.msgpack));
    ASSERT_TRUE(from_pack) << from_pack.error().message;
    EXPECT_EQ(*from_pack, c.mode);
  }
  EXPECT_EQ(hex(serde::to_msgpack(Priority::High)), "a448696768");
  EXPECT_EQ(serde::to_json(Priority::Critical), R"("Critical")");
}

// Runs each document through both readers. They part in three rows: with extra keys in periodic
// the text reader refuses and the tree reader ignores them; with two elements in a periodic array
// the text reader takes the first and the tree reader refuses; and for a plain integer the
// messages differ.
TEST(ScheduleMode, TomlTextAndTreeReaders) {
  struct Case {
    std::string_view toml;
    std::string_view text;
    std::string_view tree;
  };
  // Only continuous has a default for its field, so an empty table reads as 300 there but as a
  // missing field for periodic and proactive. An explicit 0 is kept as 0. Unexpected keys are
  // reported in sorted order: "extra" then "also" in the document becomes "also, extra".
  const Case cases[] = {
      {"schedule = \"reactive\"", "reactive", "reactive"},
      {"schedule = { reactive = {} }", "reactive", "reactive"},
      {"schedule = { reactive = [] }", "reactive", "reactive"},
      {"schedule = { reactive = { a = 1 } }", "expected empty table", "expected empty table"},
      {"schedule = { reactive = [1] }", "expected empty array", "expected empty array"},
      {"schedule = \"periodic\"", "invalid type: unit variant, expected struct variant",
       "invalid type: unit variant, expected struct variant"},
      {"schedule = \"continuous\"", "invalid type: unit variant, expected struct variant",
       "invalid type: unit variant, expected struct variant"},
      {"schedule = \"Periodic\"",
       "unknown variant `Periodic`, expected one of `reactive`, `periodic`, `proactive`, `continuous`",
       "unknown variant `Periodic`, expected one of `reactive`, `periodic`, `proactive`, `continuous`"},
      {"[schedule.continuous]", "continuous 300", "continuous 300"},
      {"schedule = { continuous = {} }", "continuous 300", "continuous 300"},
      {"schedule = { continuous = [] }", "continuous 300", "continuous 300"},
      {"schedule = { continuous = { check_interval_secs = 0 } }", "continuous 0", "continuous 0"},
      {"schedule = { continuous = { check_interval_secs = -1 } }", "invalid value: integer `-1`, expected u64",
       "invalid value: integer `-1`, expected u64"},
      {"schedule = { continuous = { check_interval_secs = 1.5 } }",
       "invalid type: floating point `1.5`, expected u64", "invalid type: floating point `1.5`, expected u64"},
      {"[schedule.proactive]\nconditions = []", "proactive", "proactive"},
      {"[schedule.proactive]", "missing field `conditions`", "missing field `conditions`"},
      {"[schedule.periodic]\ncron = \"* * * * *\"\nextra = 1\nalso = 2",
       "unexpected keys in table: also, extra, available keys: cron", "periodic * * * * *"},
      {"[schedule.periodic]\ncron = \"x\"\n[schedule.continuous]", "wanted exactly 1 element, more than 1 element",
       "wanted exactly 1 element, more than 1 element"},
      {"schedule = {}", "wanted exactly 1 element, found 0 elements", "wanted exactly 1 element, found 0 elements"},
      {"schedule = { periodic = [\"0 1 * * *\"] }", "periodic 0 1 * * *", "periodic 0 1 * * *"},
      {"schedule = { periodic = [\"a\", \"b\"] }", "periodic a", "invalid length 2, expected fewer elements in array"},
      {"schedule = { periodic = [] }", "invalid length 0, expected struct variant ScheduleMode::Periodic with 1 element",
       "invalid length 0, expected struct variant ScheduleMode::Periodic with 1 element"},
      {"schedule = { proactive = [] }",
       "invalid length 0, expected struct variant ScheduleMode::Proactive with 1 element",
       "invalid length 0, expected struct variant ScheduleMode::Proactive with 1 element"},
      {"schedule = { continuous = \"x\" }",
       "invalid type: string \"x\", expected struct variant ScheduleMode::Continuous",
       "invalid type: string \"x\", expected struct variant ScheduleMode::Continuous"},
      {"schedule = 5", "wanted string or table", "invalid type: integer `5`, expected string only"},
  };
  // The document is printed on failure because rows have no names, and EXPECT lets the later rows
  // run.
  for (const auto& c : cases) {
    EXPECT_EQ(text_outcome(c.toml), c.text) << c.toml;
    EXPECT_EQ(tree_outcome(c.toml), c.tree) << c.toml;
  }
}

// Names are matched with regard to case, so "high" is refused, and a variant without data may also
// be written as a table holding an empty table.
TEST(Priority, TomlTextAndTreeReaders) {
  struct Case {
    std::string_view toml;
    std::string_view text;
    std::string_view tree;
  };
  const Case cases[] = {
      {"priority = \"Critical\"", "Critical", "Critical"},
      {"priority = { Low = {} }", "Low", "Low"},
      {"priority = \"high\"", "unknown variant `high`, expected one of `Low`, `Normal`, `High`, `Critical`",
       "unknown variant `high`, expected one of `Low`, `Normal`, `High`, `Critical`"},
      {"priority = 1", "wanted string or table", "invalid type: integer `1`, expected string only"},
  };
  for (const auto& c : cases) {
    auto text = serde::from_toml<Manifest>(c.toml);
    // Both branches must have one type, hence the conversion of the name to std::string.
    EXPECT_EQ(text ? std::string(serde::name_of(text->priority)) : text.error().error.message, c.text) << c.toml;
    // The parse result is dereferenced unchecked, so every row here must be valid TOML.
    auto tree = serde::from_value<Manifest>(*core::toml::parse_to_value(c.toml), serde::Source::TomlValue);
    EXPECT_EQ(tree ? std::string(serde::name_of(tree->priority)) : tree.error().message, c.tree) << c.toml;
  }
}

// JSON differs from TOML in what it lets through: "reactive" may carry null but not an empty map,
// and a periodic schedule can't be given as an array. Unknown keys are skipped, while a repeated
// known key is an error.
TEST(ScheduleMode, JsonReader) {
  struct Case {
    std::string_view json;
    std::string_view outcome;
  };
  const Case cases[] = {
      {R"("reactive")", "reactive"},
      {R"({"reactive": null})", "reactive"},
      {R"({"reactive": {}})", "invalid type: map, expected unit"},
      {R"({"periodic": {"cron": "x", "other": 1}})", "periodic x"},
      {R"({"periodic": {"cron": "x", "cron": "y"}})", "duplicate field `cron`"},
      {R"({"periodic": ["x"]})", "invalid type: sequence, expected struct variant ScheduleMode::Periodic"},
      {R"({"periodic": {}})", "missing field `cron`"},
      {R"({"periodic": null})", "invalid type: null, expected struct variant ScheduleMode::Periodic"},
      {R"("periodic")", "invalid type: unit variant, expected struct variant"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"continuous": {"check_interval_secs": 1, "check_interval_secs": 2}})",
       "duplicate field `check_interval_secs`"},
      {"3", "invalid type: integer `3`, expected string or map"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_outcome(c.json), c.outcome) << c.json;
}

// A variant may arrive as a name or as an index, so the declaration order of the modes is part of
// what this reader accepts: moving one would change the meaning of stored indexes.
TEST(ScheduleMode, MessagePackReader) {
  struct Case {
    std::string_view hex_text;
    std::string_view outcome;
  };
  // Fields may come as a map, with names or indexes as keys, or as a sequence. An empty sequence
  // gives continuous its default of 300, but a sequence that is too long is refused.
  const Case cases[] = {
      {"00", "reactive"},
      {"03", "invalid type: unit variant, expected struct variant"},
      {"04", "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {"c4087265616374697665", "reactive"},    // bin "reactive"
      {"81a87265616374697665c0", "reactive"},  // {"reactive": nil}
      {"81a87265616374697665a0", "invalid type: string \"\", expected unit"},
      {"8101" "81" "00" "a178", "periodic x"},             // {1: {0: "x"}}
      {"81a8706572696f646963" "92a178a179", "invalid length 2, expected 1 element in sequence"},
      {"81a8706572696f646963" "91a178", "periodic x"},
      {"81aa636f6e74696e756f7573" "90", "continuous 300"},
      {"81aa636f6e74696e756f7573" "81a1780a", "continuous 300"},  // unknown key skipped
  };
  for (const auto& c : cases) EXPECT_EQ(msgpack_outcome(c.hex_text), c.outcome) << c.hex_text;
  // Index 2 is the third priority, counting Low as 0. The writer uses the name instead, as checked
  // above.
  auto high = serde::from_msgpack<Priority>(unhex("02"));
  ASSERT_TRUE(high);
  EXPECT_EQ(*high, Priority::High);
  EXPECT_EQ(serde::from_msgpack<Priority>(unhex("04")).error().message,
            "invalid value: integer `4`, expected variant index 0 <= i < 4");
}

}  // namespace
}  // namespace corvexa::types
