// Reading HAND.toml: the refusals of the definition and its roles, the two
// agent-section layouts with their defaults, the coordinator rule, and the
// wrapped form.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "types/hands/hand_definition.h"

namespace corvexa::types {
namespace {

constexpr std::string_view kHead = "id = \"h\"\nname = \"H\"\ndescription = \"d\"\ncategory = \"data\"\n";

std::string with_head(std::string_view rest) { return std::string(kHead) + std::string(rest); }

TEST(HandDefinition, RefusalsNameTheirCause) {
  struct Case {
    std::string text;
    std::string error;  // a part of the error text
    bool both_forms = false;  // read flat, then wrapped
  };
  const std::vector<Case> cases = {
      {"name = \"H\"\ndescription = \"d\"\ncategory = \"data\"\n[agents.a]\nname = \"a\"\n", "missing field `id`"},
      {with_head(""), "Hand must define either [agent] or [agents.*]"},
      {with_head("[agents]\n[agent]\nname = \"x\"\n"), "Hand must define at least one agent in [agents.*]"},
      {with_head("agents = { a = 1 }\n"), "[agents.a] must be a table"},
      {with_head("[agent]\nname = \"x\"\nbase = 1\n"), "[agent] does not support `base` template references."},
      {with_head("[agents.a]\nbase = \"../x\"\nname = \"a\"\n"), "[agents.a]: invalid base template name '../x'"},
      {with_head("[agents.a]\nbase = \"tpl\"\nname = \"a\"\n"), "[agents.a]: `base = \"tpl\"` requires agents registry directory"},
      {with_head("[agents.a]\nname = 5\n"), "[agents.a]: Failed to parse [agent] section:"},
      {"id = \"-h\"\nname = \"H\"\ndescription = \"d\"\ncategory = \"data\"\n[agent]\nname = \"x\"\n", "Hand id '-h' is invalid"},
      {"id = \"" + std::string(129, 'a') + "\"\nname = \"H\"\ndescription = \"d\"\ncategory = \"data\"\n[agent]\nname = \"x\"\n",
       "Hand id must be 1-128 characters, got 129"},
      {"not toml = = 1", "Wrapped parse also failed:", true},
      {"other = 1\n", "Wrapped parse also failed: no [hand] section", true},
      {"[hand]\nid = \"h\"\n", "Wrapped parse also failed: missing field `name`", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto def = c.both_forms ? parse_hand_toml(c.text, std::nullopt) : parse_hand_definition(c.text, std::nullopt);
    ASSERT_FALSE(def.has_value());
    EXPECT_NE(def.error().find(c.error), std::string::npos) << def.error();
  }
}

TEST(HandDefinition, TheOlderSectionBecomesTheCoordinatingMainRoleWithItsDefaults) {
  auto def = parse_hand_toml(with_head("[agent]\nname = \"solo\"\nmax_iterations = 50\n"), std::nullopt);
  ASSERT_TRUE(def.has_value()) << def.error();
  ASSERT_EQ(def->agents.size(), 1u);
  const auto& main = def->agents.at("main");
  EXPECT_TRUE(main.coordinator);
  EXPECT_EQ(main.manifest.name, "solo");
  EXPECT_EQ(main.manifest.module, "builtin:chat");
  EXPECT_EQ(main.manifest.model.provider, "default");
  EXPECT_EQ(main.manifest.model.model, "default");
  EXPECT_EQ(main.manifest.model.system_prompt, "");
  ASSERT_TRUE(main.manifest.autonomous.has_value());
  EXPECT_EQ(main.manifest.autonomous->max_iterations, 50u);
  EXPECT_EQ(main.manifest.autonomous->max_restarts, 10u);
  EXPECT_EQ(main.manifest.autonomous->heartbeat_interval_secs, 30u);
  // No `autonomous` key, so the schedule stays reactive.
  EXPECT_TRUE(main.manifest.schedule.get_if<ScheduleMode::Reactive>());
  EXPECT_EQ(def->version, "0.0.0");
  EXPECT_EQ(def->category, HandCategory::Data);
}

// The roles under `prefix` ("" flat, "hand." wrapped).
std::string two_roles(std::string_view prefix) {
  const std::string p(prefix);
  return "[" + p + "agents.zeta]\nname = \"z\"\ncoordinator = \"yes\"\ninvoke_hint = \"ask z\"\n" +
         "[" + p + "agents.zeta.autonomous]\nheartbeat_interval_secs = 45\n" +
         "[" + p + "agents.alpha]\nname = \"a\"\n[" + p + "agents.alpha.model]\nprovider = \"p\"\nmodel = \"m\"\n";
}

TEST(HandDefinition, RolesKeepTheirKeysAndTheCoordinatorFollowsTheRule) {
  const std::vector<std::string> docs = {with_head(two_roles("")),
                                         "[hand]\n" + std::string(kHead) + two_roles("hand.") + "[ignored]\nx = 1\n"};
  for (const std::string& doc : docs) {
    SCOPED_TRACE(doc);
    auto def = parse_hand_toml(doc, std::nullopt);
    ASSERT_TRUE(def.has_value()) << def.error();
    // A coordinator given as a string is no mark: the first role leads.
    ASSERT_NE(def->coordinator(), nullptr);
    EXPECT_EQ(def->coordinator()->first, "alpha");
    const auto& zeta = def->agents.at("zeta");
    EXPECT_FALSE(zeta.coordinator);
    EXPECT_EQ(zeta.invoke_hint, "ask z");
    // An autonomous table without a schedule runs continuously at the
    // heartbeat interval.
    const auto* continuous = zeta.manifest.schedule.get_if<ScheduleMode::Continuous>();
    ASSERT_NE(continuous, nullptr);
    EXPECT_EQ(continuous->check_interval_secs, 45u);
    EXPECT_EQ(def->agents.at("alpha").manifest.model.provider, "p");
    EXPECT_EQ(def->source_toml, doc);
  }
}

}  // namespace
}  // namespace corvexa::types
