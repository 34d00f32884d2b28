// Agent states and modes: names in every format, the mode's tool filter, the
// display identity and the spawn request.

#include "types/identity/radur.h"

#include <gtest/gtest.h>

#include "core/serde/serde.h"
#include "core/serde/toml_codec.h"
#include "support/hex.h"
#include "types/identity/ephemeral.h"

namespace corvexa::types {
namespace {

using testing::hex;
using testing::unhex;

// Pins the names of agent states and modes in each format, and the filter that cuts a tool list
// down to what a mode allows. Reading is strict about spelling but accepts several shapes, such as
// a name, a table with one key or, in MessagePack, a position. The display identity and the spawn
// request are checked for the difference between an absent value and an empty one. The record and
// helpers declared here stand in for a manifest and a tool list.
struct FakeTool {
  std::string name;
  std::string description;
};

// Reduces tools to their names in order, so that one comparison checks both the selection and the
// sequence.
std::vector<std::string> names_of(const std::vector<FakeTool>& tools) {
  std::vector<std::string> out;
  for (const auto& t : tools) out.push_back(t.name);
  return out;
}

TEST(RadurModeFilter, EachModeKeepsItsTools) {
  const std::vector<FakeTool> tools{{"shell_exec", ""}, {"web_search", ""}, {"file_read", ""},
                                    {"File_Read", ""},  {"radur_list", ""}, {"file_write", ""}};
  // The kept tools stay in their original order. "File_Read" is dropped because names are matched
  // with case, and "shell_exec" and "file_write" because Assist does not allow them.
  EXPECT_EQ(names_of(filter_tools(RadurMode::Assist, tools)),
            (std::vector<std::string>{"web_search", "file_read", "radur_list"}));
  EXPECT_TRUE(filter_tools(RadurMode::Observe, tools).empty());
  EXPECT_EQ(names_of(filter_tools(RadurMode::Full, tools)), names_of(tools));
  // Ties the published list to the check for a single tool, so the two cannot drift apart
  // unnoticed.
  for (std::string_view name : kAssistModeTools) EXPECT_TRUE(mode_allows_tool(RadurMode::Assist, name)) << name;
}

// Each state has two names: the lower-case one is stored and must stay readable, the capitalised
// one is for display. The display name is refused on reading, as "Running" shows. The error points
// to column 9, the end of seven letters and two quotes.
TEST(RadurState, StoredLowerCaseShownCapitalised) {
  const struct {
    RadurState state;
    std::string_view stored;
    std::string_view shown;
  } cases[] = {
      {RadurState::Created, R"("created")", "Created"},       {RadurState::Running, R"("running")", "Running"},
      {RadurState::Suspended, R"("suspended")", "Suspended"}, {RadurState::Terminated, R"("terminated")", "Terminated"},
      {RadurState::Crashed, R"("crashed")", "Crashed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serde::to_json(c.state), c.stored);
    EXPECT_EQ(serde::from_json<RadurState>(c.stored), c.state);
    EXPECT_EQ(display_name(c.state), c.shown);
  }
  EXPECT_EQ(serde::from_json<RadurState>(R"("Running")").error().display(),
            "unknown variant `Running`, expected one of `created`, `running`, `suspended`, `terminated`, `crashed` "
            "at line 1 column 9");
}

TEST(RadurMode, NamesInJson) {
  EXPECT_EQ(serde::to_json(RadurMode::Assist), R"("assist")");
  EXPECT_EQ(serde::from_json<RadurMode>(R"("observe")"), RadurMode::Observe);
  // The trailing space is not trimmed, so "full " is an unknown name and does not grant the widest
  // mode.
  EXPECT_EQ(serde::from_json<RadurMode>(R"("full ")").error().message,
            "unknown variant `full `, expected one of `observe`, `assist`, `full`");
}

// The manifest keys that hold the two modes.
struct ModeKeys {
  // These initialisers are the values that a missing key takes.
  SessionMode session_mode = SessionMode::Persistent;
  WebSearchAugmentationMode web_search_augmentation = WebSearchAugmentationMode::Auto;
  friend bool operator==(const ModeKeys&, const ModeKeys&) = default;
};

constexpr auto serde_describe(serde::Tag<ModeKeys>) {
  using serde::field;
  // Taking defaults from the record is what lets an empty document read as a default ModeKeys;
  // field order sets the order of the written keys.
  return serde::record<ModeKeys>("ModeKeys", field("session_mode", &ModeKeys::session_mode),
                                 field("web_search_augmentation", &ModeKeys::web_search_augmentation))
      .defaults_from_record();
}

TEST(ManifestModes, GoldenForms) {
  const ModeKeys keys{SessionMode::New, WebSearchAugmentationMode::Always};
  EXPECT_EQ(serde::to_json(keys), R"({"session_mode":"new","web_search_augmentation":"always"})");
  EXPECT_EQ(serde::to_toml(keys).value(), "session_mode = \"new\"\nweb_search_augmentation = \"always\"\n");
  // 82 opens a map of two. ac is the 12-character key with a3 for "new", and b7 the 23-character
  // key with a6 for "always". The positional form below drops the keys and keeps the two values in
  // an array, 92.
  EXPECT_EQ(hex(serde::to_msgpack(keys)),
            "82ac73657373696f6e5f6d6f6465a36e6577b77765625f7365617263685f6175676d656e746174696f6ea6616c77617973");
  EXPECT_EQ(hex(serde::to_msgpack(keys, serde::Shape::Positional)), "92a36e6577a6616c77617973");
  EXPECT_EQ(serde::from_toml<ModeKeys>("").value(), ModeKeys{});
  EXPECT_EQ(display_name(SessionMode::Persistent), "Persistent");
  EXPECT_EQ(display_name(SessionMode::New), "New");
}

// A mode can be written as its name or as a table whose one key is the name. The payload must be
// empty: {} or [] in TOML, null in JSON.
TEST(ManifestModes, AcceptedFormsPerFormat) {
  using W = WebSearchAugmentationMode;
  const struct {
    std::string_view toml;
    W expected;
  } toml_cases[] = {
      {"web_search_augmentation = \"off\"", W::Off},
      {"web_search_augmentation = { always = {} }", W::Always},
      {"web_search_augmentation = { always = [] }", W::Always},
  };
  for (const auto& c : toml_cases) {
    auto r = serde::from_toml<ModeKeys>(c.toml);
    ASSERT_TRUE(r) << c.toml << "\n" << r.error().display();
    EXPECT_EQ(r->web_search_augmentation, c.expected) << c.toml;
  }
  // Refused are a name in the wrong case, a table without a key, a payload that is not empty, and
  // a table with two keys, which would leave the choice open.
  for (std::string_view bad : {"web_search_augmentation = \"Always\"", "web_search_augmentation = {}",
                               "web_search_augmentation = { always = 1 }",
                               "web_search_augmentation = { off = {}, auto = {} }"}) {
    EXPECT_FALSE(serde::from_toml<ModeKeys>(bad)) << bad;
  }

  EXPECT_EQ(serde::from_json<W>(R"({"always": null})"), W::Always);
  EXPECT_EQ(serde::from_json<W>(R"("Always")").error().message,
            "unknown variant `Always`, expected one of `off`, `auto`, `always`");
  EXPECT_EQ(serde::from_json<SessionMode>(R"({"new": null})"), SessionMode::New);

  // MessagePack: the name as str or bin, or the position.
  EXPECT_EQ(serde::from_msgpack<W>(unhex("01")), W::Auto);
  // c406 is a binary value of six bytes spelling "always"; it is read like the string.
  EXPECT_EQ(serde::from_msgpack<W>(unhex("c406 616c77617973")), W::Always);
  // There are three variants, so the positions are 0 to 2 and 3 is the first one out of range.
  EXPECT_EQ(serde::from_msgpack<W>(unhex("03")).error().message,
            "invalid value: integer `3`, expected variant index 0 <= i < 3");
  EXPECT_EQ(serde::from_msgpack<SessionMode>(unhex("01")), SessionMode::New);
}

TEST(HookEvent, DebugNamesAreTheValueNames) {
  // These names carry the capitals of the enumerators, unlike the lower-case forms that the modes
  // are stored in.
  EXPECT_EQ(display_name(HookEvent::BeforeToolCall), "BeforeToolCall");
  EXPECT_EQ(display_name(HookEvent::TransformToolResult), "TransformToolResult");
  EXPECT_EQ(display_name(HookEvent::RadurLoopEnd), "RadurLoopEnd");
}

TEST(RadurIdentity, JsonAlwaysWritesTheThreeKeys) {
  // Absent values are written as null so that the three keys are present in the output. Reading is
  // looser: a missing key means absent, so "{}" gives the default identity.
  EXPECT_EQ(serde::to_json(RadurIdentity{}), R"({"emoji":null,"avatar_url":null,"color":null})");
  const RadurIdentity fox{"🦊", std::nullopt, "#ff8800"};
  EXPECT_EQ(serde::to_json(fox), R"({"emoji":"🦊","avatar_url":null,"color":"#ff8800"})");
  EXPECT_EQ(serde::from_json<RadurIdentity>(R"({"color":"#ff8800","emoji":"🦊"})"), fox);
  EXPECT_EQ(serde::from_json<RadurIdentity>("{}"), RadurIdentity{});
}

// Options start as absent, not as empty values, so whoever handles the request can tell "not
// given" from "given as nothing".
TEST(EphemeralSpawnRequest, CreateLeavesEveryOptionAbsent) {
  const RadurId parent = RadurId::from_name("lead");
  const auto request = EphemeralSpawnRequest::create(parent, "worker-1", "summarise");
  EXPECT_EQ(request.parent, parent);
  EXPECT_EQ(request.label, "worker-1");
  EXPECT_EQ(request.message, "summarise");
  EXPECT_FALSE(request.tools.has_value());
  EXPECT_FALSE(request.radur_type || request.system_prompt || request.model_override || request.max_iterations);
  EphemeralSpawnRequest no_tools = request;
  // This sets an empty tool list, which must compare unequal to no list at all. Treating them as
  // the same would lose the difference between asking for no tools and not asking.
  no_tools.tools.emplace();
  EXPECT_NE(no_tools, request);
}

}  // namespace
}  // namespace corvexa::types
