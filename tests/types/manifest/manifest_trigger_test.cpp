// Manifest triggers: their forms and defaults, the session mode's forms and
// diagnostics text, the readers' refusals, and the system-tag test.

#include "types/manifest/manifest_trigger.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/subsection_doc.h"

namespace corvexa::types {
namespace {

using testing::msgpack_hex;
using testing::read_toml;
using testing::SubsectionDoc;
using testing::toml_error;

// Leaves workflow_id unset and cooldown_secs at 0. The golden forms then show that the first is
// left out while the second is written even at zero.
ManifestTrigger full_trigger() {
  ManifestTrigger t;
  t.pattern = Json::parse(R"({"task_posted": {}})");
  t.prompt_template = "Saw {{event}}";
  t.max_fires = 3;
  t.session_mode = SessionMode::New;
  t.target_radur = "ops";
  return t;
}

TEST(ManifestTrigger, GoldenFormsLeaveOutWhatIsUnset) {
  const ManifestTrigger with_pattern = full_trigger();
  // The map form carries the same seven members, in the same order, as the JSON text checked next.
  EXPECT_EQ(msgpack_hex(with_pattern),
            "87a77061747465726e81ab7461736b5f706f7374656480af70726f6d70745f74656d706c617465ad536177207b7b6576656e747d"
            "7da96d61785f666972657303ad636f6f6c646f776e5f7365637300ac73657373696f6e5f6d6f6465a36e6577"
            "ac7461726765745f7261647572a36f7073a7656e61626c6564c3");
  EXPECT_EQ(serde::to_json(with_pattern),
            R"({"pattern":{"task_posted":{}},"prompt_template":"Saw {{event}}","max_fires":3,"cooldown_secs":0,)"
            R"("session_mode":"new","target_radur":"ops","enabled":true})");
  ManifestTrigger bare;
  // 300 does not fit in one byte, so the stored form also exercises a wider integer.
  bare.cooldown_secs = 300;
  bare.workflow_id = "w";
  bare.enabled = false;
  EXPECT_EQ(msgpack_hex(bare),
            "85af70726f6d70745f74656d706c617465a0a96d61785f666972657300ad636f6f6c646f776e5f73656373cd012c"
            "ab776f726b666c6f775f6964a177a7656e61626c6564c2");
  EXPECT_EQ(testing::toml_text(bare), "prompt_template = \"\"\nmax_fires = 0\ncooldown_secs = 300\nworkflow_id = \"w\"\n"
                                   "enabled = false\n");
  for (const auto& t : {with_pattern, bare}) {
    // The golden texts fix what the writer produces; these two lines check that the readers accept
    // it and restore an equal trigger.
    EXPECT_EQ(serde::from_msgpack<ManifestTrigger>(serde::to_msgpack(t)).value(), t);
    EXPECT_EQ(serde::from_json<ManifestTrigger>(serde::to_json(t)).value(), t);
  }
  // The list is left out when empty and written as tables of triggers otherwise.
  EXPECT_EQ(testing::toml_text(SubsectionDoc{}).find("triggers"), std::string::npos);
  SubsectionDoc doc;
  // The bare trigger has no pattern, and its table simply lacks the key. Reading must turn that
  // absence back into the same unset value for the lists to compare equal.
  doc.triggers = {with_pattern, bare};
  auto back = read_toml(testing::toml_text(doc));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->triggers, doc.triggers);
}

TEST(ManifestTrigger, ReadsDefaultsAndEveryForm) {
  // The unknown description key is ignored, and the second header, with nothing below it, still
  // adds a trigger made of defaults.
  auto doc = read_toml("[[triggers]]\npattern = \"lifecycle\"\nprompt_template = \"On {{event}}\"\ndescription = \"x\"\n"
                       "[[triggers]]\n");
  ASSERT_TRUE(doc) << doc.error();
  ManifestTrigger want;
  want.pattern = "lifecycle";
  want.prompt_template = "On {{event}}";
  // Comparing the whole list checks the number and order of the triggers as well as their fields.
  EXPECT_EQ(doc->triggers, (std::vector<ManifestTrigger>{want, ManifestTrigger{}}));
  EXPECT_TRUE(ManifestTrigger{}.enabled);

  // The inner array fills the fields in their declared order, pattern and then prompt_template.
  // Reordering the fields would change the meaning of texts written this way.
  auto positional = read_toml("triggers = [[\"lifecycle\", \"On {{event}}\"]]");
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->triggers.front(), want);
  // Stored positionally with two elements.
  auto stored = serde::from_msgpack<ManifestTrigger>(corvexa::testing::unhex("92a3616c6ca0"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->pattern, "all");
  // Fields beyond the end of a short array keep the record's defaults, and for enabled that is
  // true, not the zero value.
  EXPECT_TRUE(stored->enabled);

  // A variant without data may be written as its bare name, or as a table with the name as its one
  // key and an empty table or empty array as the value.
  for (const char* mode : {"\"new\"", "{ new = {} }", "{ new = [] }"}) {
    auto m = read_toml(fmt::format("[[triggers]]\nsession_mode = {}\n", mode));
    ASSERT_TRUE(m) << mode << ": " << m.error();
    EXPECT_EQ(m->triggers.front().session_mode, SessionMode::New) << mode;
  }
  // Stored as {"new": nil}; the same map holding 1 fails.
  EXPECT_EQ(serde::from_msgpack<SessionMode>(corvexa::testing::unhex("81a36e6577c0")).value(), SessionMode::New);
  EXPECT_EQ(testing::msgpack_error<SessionMode>("81a36e657701"), "invalid type: integer `1`, expected unit");
}

TEST(ManifestTrigger, Refusals) {
  // A number of the right type but out of range, such as -1 for max_fires, is an invalid value,
  // while the text "3" is an invalid type and is not converted. A session mode must be spelt in
  // lower case, and its table form needs exactly one key, so both none and two are refused. Unlike
  // skills or tags in the manifest, a triggers value of the wrong shape is an error rather than an
  // empty list.
  const std::pair<std::string_view, std::string_view> refusals[] = {
      {"[[triggers]]\nmax_fires = -1", "invalid value: integer `-1`, expected u64"},
      {"[[triggers]]\nmax_fires = \"3\"", "invalid type: string \"3\", expected u64"},
      {"[[triggers]]\nenabled = 1", "invalid type: integer `1`, expected a boolean"},
      {"[[triggers]]\nsession_mode = \"New\"", "unknown variant `New`, expected `persistent` or `new`"},
      {"[[triggers]]\nsession_mode = {}", "wanted exactly 1 element, found 0 elements"},
      {"[[triggers]]\nsession_mode = { new = {}, persistent = {} }", "wanted exactly 1 element, more than 1 element"},
      {"triggers = [\"lifecycle\"]", "invalid type: string \"lifecycle\", expected struct ManifestTrigger"},
      {"triggers = { a = 1 }", "invalid type: map, expected a sequence"},
  };
  for (const auto& [text, message] : refusals) EXPECT_EQ(toml_error(text), message) << text;
}

TEST(ManifestTrigger, SessionModeDiagnosticsText) {
  EXPECT_EQ(session_mode_debug_text(std::nullopt), "None");
  EXPECT_EQ(session_mode_debug_text(SessionMode::Persistent), "Some(Persistent)");
  // The multi-line form puts the inner value on its own line, indented by four spaces and followed
  // by a comma. None has nothing inside it, so both forms give the same text.
  EXPECT_EQ(session_mode_debug_text(SessionMode::New, /*multiline=*/true), "Some(\n    New,\n)");
  EXPECT_EQ(session_mode_debug_text(std::nullopt, /*multiline=*/true), "None");
}

TEST(IsSystemTag, MatchesTheHandPrefixesAtTheStartOnly) {
  // The colon belongs to each prefix, so hand and hand_role alone do not match, while a prefix
  // with nothing after it does. The comparison respects case, and hand: further inside a tag does
  // not count.
  const std::pair<std::string_view, bool> cases[] = {
      {"hand:", true},        {"hand_instance:", true}, {"hand_role:", true}, {"hand_role:reviewer", true},
      {"hand:browser", true}, {"", false},              {"hand", false},      {"HAND:x", false},
      {"my hand:x", false},   {"hand_role", false},
  };
  for (const auto& [tag, want] : cases) EXPECT_EQ(is_system_tag(tag), want) << tag;
}

}  // namespace
}  // namespace corvexa::types
