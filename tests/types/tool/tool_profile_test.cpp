// Tool profiles: their fixed tool lists and their forms per format.

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/serde/toml_codec.h"
#include "support/hex.h"
#include "types/tool/tool_profile.h"

namespace corvexa::types {
namespace {

using corvexa::testing::hex;
using corvexa::testing::unhex;
using Tools = std::vector<std::string>;

// Pins which tools each profile stands for and how a profile is read and written in TOML, JSON and
// MessagePack. The optional member lets a test tell a profile that was read from one that is
// absent and from an error. Each TOML case is read twice, once from the text and once from a
// parsed value tree, because the two routes word one error differently.
struct Manifest {
  std::optional<ToolProfile> profile;
};
constexpr auto serde_describe(serde::Tag<Manifest>) {
  return serde::record<Manifest>("Manifest", serde::field("profile", &Manifest::profile));
}

TEST(ToolProfile, FixedToolLists) {
  // Vectors are compared, so the order of the names is fixed as well as their presence.
  EXPECT_EQ(tool_profile_tools(ToolProfile::Minimal), (Tools{"file_read", "file_list"}));
  EXPECT_EQ(tool_profile_tools(ToolProfile::Coding),
            (Tools{"file_read", "file_write", "file_list", "shell_exec", "web_fetch"}));
  EXPECT_EQ(tool_profile_tools(ToolProfile::Research), (Tools{"web_fetch", "web_search", "file_read", "file_write"}));
  EXPECT_EQ(tool_profile_tools(ToolProfile::Full), Tools{"*"});
  // Custom yields the same single "*" as Full, so the list alone cannot tell the two apart.
  EXPECT_EQ(tool_profile_tools(ToolProfile::Custom), Tools{"*"});
  // Automation: every name of coding, research and messaging, once each.
  const Tools automation = tool_profile_tools(ToolProfile::Automation);
  EXPECT_EQ(automation.size(), 14u);
  // The set absorbs names that profiles share. Coding and Research have file_read, file_write and
  // web_fetch in common, so their nine entries add only six names. Comparing as sets leaves the
  // order within Automation open.
  std::set<std::string> expected;
  for (const auto p : {ToolProfile::Coding, ToolProfile::Research, ToolProfile::Messaging}) {
    for (auto& t : tool_profile_tools(p)) expected.insert(t);
  }
  EXPECT_EQ(std::set<std::string>(automation.begin(), automation.end()), expected);
  EXPECT_EQ(tool_profile_tools(ToolProfile::Messaging).front(), "radur_send");
}

TEST(ToolProfile, ReadersAcceptNamesTablesAndIndices) {
  struct Case {
    std::string_view toml;
    std::string_view text;  // the profile read, "absent", or the error
    std::string_view tree;
  };
  // The table form must hold exactly one key, so both none and two are errors. The integer is the
  // one case where the two expected texts differ.
  const Case cases[] = {
      {"profile = \"coding\"", "coding", "coding"},
      {"", "absent", "absent"},
      {"profile = { research = {} }", "research", "research"},
      {"profile = { research = [] }", "research", "research"},
      {"profile = { research = {}, coding = {} }", "wanted exactly 1 element, more than 1 element",
       "wanted exactly 1 element, more than 1 element"},
      {"profile = {}", "wanted exactly 1 element, found 0 elements", "wanted exactly 1 element, found 0 elements"},
      {"profile = 2", "wanted string or table", "invalid type: integer `2`, expected string only"},
      {"profile = \"Coding\"",
       "unknown variant `Coding`, expected one of `minimal`, `coding`, `research`, `messaging`, `automation`, "
       "`full`, `custom`",
       "unknown variant `Coding`, expected one of `minimal`, `coding`, `research`, `messaging`, `automation`, "
       "`full`, `custom`"},
  };
  auto show = [](const std::optional<ToolProfile>& p) {
    return p ? std::string(serde::name_of(*p)) : std::string("absent");
  };
  for (const auto& c : cases) {
    auto text = serde::from_toml<Manifest>(c.toml);
    EXPECT_EQ(text ? show(text->profile) : text.error().error.message, c.text) << c.toml;
    // The parse result is dereferenced unchecked, so each case must be valid TOML syntax; the
    // errors expected here come from reading the value, not from parsing.
    auto tree = serde::from_value<Manifest>(*core::toml::parse_to_value(c.toml), serde::Source::TomlValue);
    EXPECT_EQ(tree ? show(tree->profile) : tree.error().message, c.tree) << c.toml;
  }
  // The value is the number 2, a position counted from zero: minimal, coding, research.
  auto indexed = serde::from_msgpack<Manifest>(unhex("81a770726f66696c6502"));
  ASSERT_TRUE(indexed) << indexed.error().display();
  EXPECT_EQ(indexed->profile, ToolProfile::Research);
  // There are seven profiles, so 6 is the last valid position and 7 the first one refused.
  EXPECT_EQ(serde::from_msgpack<ToolProfile>(unhex("07")).error().message,
            "invalid value: integer `7`, expected variant index 0 <= i < 7");
  // A nil value reads as an absent profile, not as an error.
  auto nil = serde::from_msgpack<Manifest>(unhex("81a770726f66696c65c0"));
  ASSERT_TRUE(nil);
  EXPECT_FALSE(nil->profile.has_value());
}

TEST(ToolProfile, WrittenAsTheName) {
  EXPECT_EQ(serde::to_json(Manifest{ToolProfile::Automation}), R"({"profile":"automation"})");
  EXPECT_EQ(serde::to_json(Manifest{}), R"({"profile":null})");
  EXPECT_EQ(hex(serde::to_msgpack(Manifest{ToolProfile::Full})), "81a770726f66696c65a466756c6c");
  EXPECT_EQ(hex(serde::to_msgpack(Manifest{})), "81a770726f66696c65c0");
  EXPECT_EQ(*serde::to_toml(Manifest{ToolProfile::Custom}), "profile = \"custom\"\n");
  // TOML cannot express null, so the key is dropped where JSON and MessagePack write one. The
  // empty text reads back as absent, as in the cases above.
  EXPECT_EQ(*serde::to_toml(Manifest{}), "");
}

}  // namespace
}  // namespace corvexa::types
