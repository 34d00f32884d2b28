// The forms that depend on the format: TOML text against parsed TOML trees
// against JSON for unions with struct variants and unit variants, records
// without a positional form, sets, and what the TOML writer leaves out.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "core/serde/toml_codec.h"
#include "core/toml/format.h"
#include "support/hex.h"

namespace corvexa::core::serde::forms {

// Has no fields, so any two compare equal. It serves as the unit variant of Mode: TOML accepts an
// empty table or empty array for its content, JSON accepts only null.
struct Idle {
  friend bool operator==(const Idle&, const Idle&) = default;
};
constexpr auto serde_describe(Tag<Idle>) { return record<Idle>("Idle"); }

struct Every {
  // The initialiser is what a missing key yields, because the field is described as defaulted.
  // Each "run every=5" expected below comes from here, so changing it changes those texts.
  std::uint32_t every = 5;
  std::string label;
  friend bool operator==(const Every&, const Every&) = default;
};
constexpr auto serde_describe(Tag<Every>) {
  // The label has no default, so a table without it cannot be read. Field order matters as well:
  // it fixes the positions in the array form, where [7, "y"] means every=7 and label=y.
  return record<Every>("Run", field("every", &Every::every).defaulted(), field("label", &Every::label));
}

// Variant names differ from the written tags, as in enums whose variants are
// UpperCamel in texts and snake case on the wire.
struct Mode {
  std::variant<Idle, Every> value;
  friend bool operator==(const Mode&, const Mode&) = default;
};
constexpr auto serde_describe(Tag<Mode>) {
  // The second string of each alternative is the tag that input and output use; the first shows up
  // in error texts such as Mode::Run. Reading "Run" therefore fails, while a value is written as
  // {"run":{...}}.
  return externally_tagged("Mode", &Mode::value, alternative<Idle>("Idle", "idle"), alternative<Every>("Run", "run"));
}

struct Holder {
  Mode mode;
};
constexpr auto serde_describe(Tag<Holder>) { return record<Holder>("Holder", field("mode", &Holder::mode)); }

struct Named {
  std::string a;
  std::optional<std::uint32_t> b;
  // A 32-bit float has no exact 0.7, so the writers must print the shortest text that fits single
  // precision. Widened to a double first, the same value would come out with a long tail of
  // digits.
  float ratio = 0.7f;
  std::set<std::string> names;
};
constexpr auto serde_describe(Tag<Named>) {
  // No field is marked as defaulted on its own. Missing keys take the member initialisers of a
  // fresh record instead, so reading {"names": [...]} leaves a empty and ratio at 0.7.
  return record<Named>("Named", field("a", &Named::a), field("b", &Named::b), field("ratio", &Named::ratio),
                       field("names", &Named::names))
      .defaults_from_record()
      .named_only_form();
}

namespace {

using corvexa::testing::hex;

// The outcome of reading `mode` from TOML text, from the same text parsed to
// a tree first, and from JSON: the value read ("idle", "run every=N
// label=L") or the error message.
std::string outcome(const std::expected<Holder, std::string>& r) {
  if (!r) return r.error();
  if (std::holds_alternative<Idle>(r->mode.value)) return "idle";
  // The variant has two alternatives, so with Idle ruled out above this get finds an Every.
  const Every& run = std::get<Every>(r->mode.value);
  return "run every=" + std::to_string(run.every) + " label=" + run.label;
}

std::string from_text(std::string_view toml) {
  auto r = from_toml<Holder>(toml);
  // TOML errors wrap the plain message together with its place in the text. Only the message is
  // taken, so the result can be compared with those of the tree and JSON readers, which have no
  // position.
  return outcome(r ? std::expected<Holder, std::string>(*r) : std::unexpected(r.error().error.message));
}

std::string from_tree(std::string_view toml) {
  // A syntax error gives a fixed text that no table row expects, so a mistyped case fails instead
  // of passing for a reader error.
  auto tree = core::toml::parse_to_value(toml);
  if (!tree) return "(bad TOML)";
  // The source argument selects the stricter or looser rules for the same tree; Source::Toml would
  // apply those of TOML text.
  auto r = from_value<Holder>(*tree, Source::TomlValue);
  return outcome(r ? std::expected<Holder, std::string>(*r) : std::unexpected(r.error().message));
}

std::string from_json_text(std::string_view json) {
  auto r = from_json<Holder>(json);
  return outcome(r ? std::expected<Holder, std::string>(*r) : std::unexpected(r.error().message));
}

TEST(SerdeTomlForms, StructVariantTablesAndArraysDifferBetweenTextAndTree) {
  struct Case {
    std::string_view toml;
    std::string_view text;
    std::string_view tree;
  };
  // Three rows differ between the columns. Unknown keys are refused in text, listed alphabetically
  // although zeta is written first, but ignored in a tree. A third array element is dropped in
  // text and refused in a tree. For mode = 1 only the wording changes. An empty array reports
  // length 1, not 0, since every has a default and label, at index 1, is the first element that
  // cannot be filled.
  const Case cases[] = {
      {"mode = { run = { label = \"x\" } }", "run every=5 label=x", "run every=5 label=x"},
      {"[mode.run]\nlabel = \"x\"\nzeta = 1\nalpha = 2\n",
       "unexpected keys in table: alpha, zeta, available keys: every, label", "run every=5 label=x"},
      {"mode = { run = [7, \"y\", true] }", "run every=7 label=y",
       "invalid length 3, expected fewer elements in array"},
      {"mode = { run = [] }", "invalid length 1, expected struct variant Mode::Run with 2 elements",
       "invalid length 1, expected struct variant Mode::Run with 2 elements"},
      {"mode = \"run\"", "invalid type: unit variant, expected struct variant",
       "invalid type: unit variant, expected struct variant"},
      {"mode = { run = 3 }", "invalid type: integer `3`, expected struct variant Mode::Run",
       "invalid type: integer `3`, expected struct variant Mode::Run"},
      {"mode = \"Run\"", "unknown variant `Run`, expected `idle` or `run`",
       "unknown variant `Run`, expected `idle` or `run`"},
      {"mode = {}", "wanted exactly 1 element, found 0 elements", "wanted exactly 1 element, found 0 elements"},
      {"mode = { idle = {}, run = {} }", "wanted exactly 1 element, more than 1 element",
       "wanted exactly 1 element, more than 1 element"},
      {"mode = 1", "wanted string or table", "invalid type: integer `1`, expected string only"},
      // Unit variants in table form hold an empty table or an empty array.
      {"mode = { idle = {} }", "idle", "idle"},
      {"mode = { idle = [] }", "idle", "idle"},
      {"mode = { idle = { a = 1 } }", "expected empty table", "expected empty table"},
      {"mode = { idle = [1] }", "expected empty array", "expected empty array"},
      {"mode = { idle = 1.5 }", "expected table, found float", "expected table, found float"},
  };
  for (const auto& c : cases) {
    // Non-fatal checks let the remaining rows run, and the streamed TOML tells which row failed.
    EXPECT_EQ(from_text(c.toml), c.text) << c.toml;
    EXPECT_EQ(from_tree(c.toml), c.tree) << c.toml;
  }
}

TEST(SerdeTomlForms, UnexpectedKeysPointAtTheFirstOfThem) {
  auto r = from_toml<Holder>("[mode.run]\nlabel = \"x\"\nextra = 1\n");
  ASSERT_FALSE(r);
  // The carets cover the key itself, five characters from column 1, and not its value.
  EXPECT_EQ(r.error().display(),
            "TOML parse error at line 3, column 1\n  |\n3 | extra = 1\n  | ^^^^^\n"
            "unexpected keys in table: extra, available keys: every, label\n");
}

TEST(SerdeTomlForms, JsonTakesStructVariantFieldsOnlyAsAnObjectAndUnitsOnlyAsNull) {
  struct Case {
    std::string_view json;
    std::string_view outcome;
  };
  // JSON is looser than TOML text about unknown keys, which it ignores, and stricter about shape:
  // the array [1, "x"] and the empty object for idle are refused here, though TOML takes both
  // forms.
  const Case cases[] = {
      {R"({"mode": {"run": {"label": "x", "other": 1}}})", "run every=5 label=x"},
      {R"({"mode": {"run": [1, "x"]}})", "invalid type: sequence, expected struct variant Mode::Run"},
      {R"({"mode": {"idle": null}})", "idle"},
      {R"({"mode": {"idle": {}}})", "invalid type: map, expected unit"},
  };
  for (const auto& c : cases) EXPECT_EQ(from_json_text(c.json), c.outcome) << c.json;
  EXPECT_EQ(to_json(Mode{Every{2, "z"}}), R"({"run":{"every":2,"label":"z"}})");
  // A unit variant is written as its bare tag, not as {"idle":null}, although the reader accepts
  // that form too.
  EXPECT_EQ(to_json(Mode{Idle{}}), R"("idle")");
}

TEST(SerdeTomlForms, PositionalRecordsDropOrRefuseExtraElementsByFlavour) {
  // [every, label] with a third element.
  Value extra = Value::array({Value::uinteger(1), Value::string("l"), Value::boolean(true)});
  // The same three-element array goes through three sources. TOML text keeps the first two
  // elements and drops the third, while the other two sources refuse it, each with its own
  // wording.
  auto text = from_value<Every>(extra, Source::Toml);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, (Every{1, "l"}));
  EXPECT_EQ(from_value<Every>(extra, Source::TomlValue).error().message,
            "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(from_value<Every>(extra, Source::MessagePack).error().message,
            "invalid length 3, expected 2 elements in sequence");
}

TEST(SerdeTomlForms, NamedOnlyRecordsRefuseArraysAndAlwaysWriteMaps) {
  EXPECT_EQ(from_json<Named>(R"(["x"])").error().message, "invalid type: sequence, expected struct Named");
  Named n;
  n.a = "x";
  // Inserted out of order on purpose: the set iterates sorted, so the bytes hold a before b.
  n.names = {"b", "a"};
  // {"a": "x", "b": nil, "ratio": 0.7f, "names": ["a", "b"]} even when positional is asked for.
  EXPECT_EQ(hex(to_msgpack(n, Shape::Positional)),
            "84a161a178a162c0a5726174696fca3f333333a56e616d657392a161a162");
}

TEST(SerdeTomlForms, SetsReadAnyOrderAndWriteSorted) {
  auto n = from_json<Named>(R"({"names": ["b", "a", "b"]})");
  ASSERT_TRUE(n) << n.error().message;
  // The repeated "b" collapses into one entry without an error.
  EXPECT_EQ(n->names, (std::set<std::string>{"a", "b"}));
  // JSON spells the absent b as null, whereas the TOML writer leaves the key out.
  EXPECT_EQ(to_json(*n), R"({"a":"","b":null,"ratio":0.7,"names":["a","b"]})");
  EXPECT_EQ(from_json<Named>(R"({"names": ["a", 1]})").error().message,
            "invalid type: integer `1`, expected a string");
}

TEST(SerdeTomlForms, TomlWriterLeavesOutAbsentValuesAndWritesSingleFloatsShortest) {
  Named n;
  n.a = "x";
  auto text = to_toml(n);
  ASSERT_TRUE(text) << text.error().message;
  // TOML has no null, so the absent b vanishes, but an empty set is a value and is still written
  // as [].
  EXPECT_EQ(*text, "a = \"x\"\nratio = 0.7\nnames = []\n");
  n.b = 3;
  n.ratio = 2.0f;
  text = to_toml(n);
  ASSERT_TRUE(text);
  // A whole float keeps its ".0"; a plain 2 would be a TOML integer.
  EXPECT_EQ(*text, "a = \"x\"\nb = 3\nratio = 2.0\nnames = []\n");
  EXPECT_EQ(core::toml::format_float32(0.1f), "0.1");
  // The same 0.1f formatted as a double shows the rounding error of single precision, which is why
  // floats need their own formatter.
  EXPECT_EQ(core::toml::format_float(0.1f), "0.10000000149011612");
}

}  // namespace
}  // namespace corvexa::core::serde::forms
