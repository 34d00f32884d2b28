// Capability routing: the one-string form of a target, folding a target onto
// a capability's slots, the readers of both records with their errors, the
// routing flattened into an enclosing table, and the written forms.

#include "types/manifest/model/capability_routing.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <vector>

#include "support/record_forms.h"
#include "support/hex.h"

namespace corvexa::types {
namespace {

using corvexa::testing::hex;
using testing::expect_round_trips;
using testing::json_error;
using testing::toml_error;
using testing::value_error;

using Opt = std::optional<std::string>;

TEST(CapabilityTarget, ParseTheOneStringForm) {
  // The text is split at the first slash only, so a/b/c gives provider a and model b/c, and a
  // colon does not split at all. Each part is trimmed and becomes unset if nothing is left. The
  // no-break space in one case shows that trimming goes beyond ASCII blanks.
  const struct {
    std::string_view text;
    // An unset part differs from an empty string here, so a parser that returned "" for a missing
    // part would fail.
    Opt provider, model;
  } cases[] = {
      {"openai/gpt-4o", "openai", "gpt-4o"},
      {"groq", "groq", std::nullopt},
      {"  openai / gpt-4o \t", "openai", "gpt-4o"},
      {"openai/", "openai", std::nullopt},
      {"/gpt-4o", std::nullopt, "gpt-4o"},
      {"a/b/c", "a", "b/c"},
      {"azure:eu", "azure:eu", std::nullopt},
      {"", std::nullopt, std::nullopt},
      {" \u00a0 ", std::nullopt, std::nullopt},
      {"/", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto t = CapabilityTarget::parse(c.text);
    EXPECT_EQ(t.provider, c.provider) << c.text;
    EXPECT_EQ(t.model, c.model) << c.text;
  }
}

TEST(CapabilityTarget, FoldOntoSlots) {
  // A target that changes the provider clears the old model unless it brings its own: openai with
  // whisper-1, folded with groq, leaves groq and no model. The same provider keeps the model.
  // Providers are compared exactly, so OpenAI to openai counts as a change, and so does going from
  // no provider to one. A target with only a model leaves the provider alone, and an empty target
  // changes nothing.
  const struct {
    Opt provider, model;
    CapabilityTarget target;
    Opt want_provider, want_model;
  } cases[] = {
      {"gemini", "gemini-2.5-flash", CapabilityTarget::parse("openai/gpt-4o"), "openai", "gpt-4o"},
      {"openai", "whisper-1", CapabilityTarget::parse("groq"), "groq", std::nullopt},
      {"openai", "gpt-4o-mini", CapabilityTarget::parse("openai"), "openai", "gpt-4o-mini"},
      {"OpenAI", "gpt-4o-mini", CapabilityTarget::parse("openai"), "openai", std::nullopt},
      {"openai", "gpt-4o", CapabilityTarget{std::nullopt, "gpt-4.1"}, "openai", "gpt-4.1"},
      {"openai", "gpt-4o", CapabilityTarget::parse("/gpt-4.1"), "openai", "gpt-4.1"},
      {std::nullopt, "gpt-4o-mini", CapabilityTarget::parse("openai"), "openai", std::nullopt},
      {"x", "y", CapabilityTarget{}, "x", "y"},
  };
  for (const auto& c : cases) {
    // The fold edits the slots in place, so it works on copies of the constant case data.
    Opt provider = c.provider, model = c.model;
    fold_capability_target(c.target, provider, model);
    EXPECT_EQ(provider, c.want_provider);
    EXPECT_EQ(model, c.want_model);
  }
}

TEST(CapabilityRouting, ReadsTextsTablesAndAliases) {
  // vision, transcription and speech are read as other names for image_understanding,
  // speech_to_text and text_to_speech. Names respect case, so Vision is an unknown key and neither
  // overrides vision nor clashes with it. The table form is cleaned like the text form: the
  // provider is trimmed, the empty model becomes unset, and extra is ignored.
  auto r = serde::from_toml<CapabilityRouting>(
      "vision = \"openai/gpt-4o\"\n"
      "transcription = \"groq\"\n"
      "speech = \"elevenlabs\"\n"
      "image_generation = { provider = \"  openai \", model = \"\", extra = 1 }\n"
      "video_generation = \"\"\n"
      "Vision = \"ignored\"\n");
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->image_understanding, (CapabilityTarget{"openai", "gpt-4o"}));
  EXPECT_EQ(r->speech_to_text, (CapabilityTarget{"groq", std::nullopt}));
  EXPECT_EQ(r->text_to_speech, (CapabilityTarget{"elevenlabs", std::nullopt}));
  EXPECT_EQ(r->image_generation, (CapabilityTarget{"openai", std::nullopt}));
  EXPECT_EQ(r->video_generation, CapabilityTarget{});  // present, with neither member
  EXPECT_FALSE(r->music_generation.has_value());

  // The last of a repeated member wins; JSON null leaves a member unset.
  serde::Map table;
  // The map is a list of pairs and can hold the same key twice. TOML text cannot express that,
  // since a repeated key is refused there, so the value is built by hand and read as if it came
  // from MessagePack.
  table.emplace_back(serde::Value::string("provider"), serde::Value::string("a"));
  table.emplace_back(serde::Value::string("provider"), serde::Value::string("b"));
  serde::Map routing;
  routing.emplace_back(serde::Value::string("speech_to_text"), serde::Value::map(std::move(table)));
  auto last = serde::from_value<CapabilityRouting>(serde::Value::map(std::move(routing)), serde::Source::MessagePack);
  ASSERT_TRUE(last.has_value());
  // This holds only inside a target; a routing field given twice is an error, as the next test
  // shows.
  EXPECT_EQ(last->speech_to_text->provider, "b");
  EXPECT_FALSE(serde::from_json<CapabilityRouting>(R"({"image_understanding":null})")->image_understanding);
}

TEST(CapabilityRouting, ReaderErrors) {
  constexpr std::string_view kTarget = R"(expected a "provider/model" string or a { provider, model } table)";
  EXPECT_EQ(toml_error<CapabilityRouting>("image_understanding = 5"), fmt::format("invalid type: integer `5`, {}", kTarget));
  EXPECT_EQ(toml_error<CapabilityRouting>("image_understanding = [\"a\"]"), fmt::format("invalid type: sequence, {}", kTarget));
  // Once the value is a table, a wrong member is reported in its own terms rather than with the
  // text about accepted target forms.
  EXPECT_EQ(toml_error<CapabilityRouting>("image_understanding = { provider = 1 }"),
            "invalid type: integer `1`, expected a string");
  // The two names are different TOML keys, so the parser lets them pass; the record reader finds
  // that they fill one field and reports it under its main name, not the alias.
  EXPECT_EQ(toml_error<CapabilityRouting>("vision = \"a\"\nimage_understanding = \"b\""),
            "duplicate field `image_understanding`");
  EXPECT_EQ(json_error<CapabilityRouting>("null"), "invalid type: null, expected struct CapabilityRouting");
  EXPECT_EQ(json_error<CapabilityRouting>(R"("openai")"), R"(invalid type: string "openai", expected struct CapabilityRouting)");
  // JSON text has no byte strings, so the value is handed to the reader directly.
  EXPECT_EQ(value_error<CapabilityRouting>(serde::Value::binary("x"), serde::Source::Json),
            "invalid type: byte array, expected struct CapabilityRouting");
}

TEST(CapabilityRouting, PositionalArrayFillsMembersInOrder) {
  // The position picks the member: image_understanding, speech_to_text, then image_generation. A
  // null takes up its place without setting anything, and members past the end stay unset. Each
  // element may use either the text or the table form.
  auto r = serde::from_json<CapabilityRouting>(R"(["openai/gpt-4o", null, {"model":"m"}])");
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->image_understanding->model, "gpt-4o");
  EXPECT_FALSE(r->speech_to_text.has_value());
  EXPECT_EQ(r->image_generation->model, "m");
}

TEST(CapabilityRouting, WrittenForms) {
  // Unset members are left out completely, so an empty routing has no keys.
  EXPECT_EQ(serde::to_json(CapabilityRouting{}), "{}");
  CapabilityRouting r;
  r.image_understanding = CapabilityTarget::parse("openai/gpt-4o");
  // A target that is set but has neither part is still written, as {} in JSON and as a bare header
  // in TOML, which keeps it distinct from an unset one.
  r.video_generation = CapabilityTarget{};
  r.music_generation = CapabilityTarget{std::nullopt, "m"};
  EXPECT_EQ(serde::to_json(r),
            R"({"image_understanding":{"provider":"openai","model":"gpt-4o"},"video_generation":{},)"
            R"("music_generation":{"model":"m"}})");
  // Targets stay maps also in the positional shape.
  EXPECT_EQ(hex(serde::to_msgpack(r.music_generation)), "81a56d6f64656ca16d");
  EXPECT_EQ(hex(serde::to_msgpack(r.music_generation, serde::Shape::Positional)), "81a56d6f64656ca16d");
  auto toml = serde::to_toml(r);
  ASSERT_TRUE(toml.has_value());
  EXPECT_EQ(*toml,
            "[image_understanding]\nprovider = \"openai\"\nmodel = \"gpt-4o\"\n\n[video_generation]\n\n"
            "[music_generation]\nmodel = \"m\"\n");
  // Includes the empty video_generation target, which has to come back as set rather than
  // disappear.
  expect_round_trips(r);
}

// The routing as the last member of an enclosing grants record.
struct Grants {
  std::vector<std::string> tools;
  CapabilityRouting routing;
  friend bool operator==(const Grants&, const Grants&) = default;
};
// flatten puts the routing's members on the same level as tools, with no routing key between them.
constexpr auto serde_describe(serde::Tag<Grants>) {
  return serde::record<Grants>("Grants", serde::field("tools", &Grants::tools), serde::flatten(&Grants::routing))
      .defaults_from_record();
}

TEST(CapabilityRouting, FlattenedIntoAnEnclosingTable) {
  // Each key finds its place from one shared table: tools belongs to the record, vision reaches
  // the flattened routing through its alias, and network_extra belongs to neither and is ignored.
  auto g = serde::from_toml<Grants>("tools = [\"shell_exec\"]\nvision = \"openai\"\nnetwork_extra = 1\n");
  ASSERT_TRUE(g.has_value()) << g.error().display();
  EXPECT_EQ(g->routing.image_understanding->provider, "openai");
  // Writing uses the main name even though the text was read through the alias.
  EXPECT_EQ(serde::to_json(*g), R"({"tools":["shell_exec"],"image_understanding":{"provider":"openai"}})");
  // The clash between an alias and its main name is still detected when the routing is read as
  // part of another record.
  EXPECT_EQ(toml_error<Grants>("image_understanding = \"a\"\nvision = \"b\""), "duplicate field `image_understanding`");
  expect_round_trips(*g);
}

}  // namespace
}  // namespace corvexa::types
