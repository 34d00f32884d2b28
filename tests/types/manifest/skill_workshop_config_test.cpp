// Skill workshop settings: their forms, the defaults, the enumerations'
// spellings and the readers' refusals.

#include "types/manifest/skill_workshop_config.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/subsection_doc.h"

namespace corvexa::types {
namespace {

using namespace skill_workshop;
using testing::msgpack_hex;
using testing::read_toml;
using testing::toml_error;

TEST(SkillWorkshopConfig, GoldenFormsWriteTheAgeLimitOnlyWhenSet) {
  const SkillWorkshopConfig defaults;
  EXPECT_EQ(msgpack_hex(defaults),
            "86a7656e61626c6564c2ac6175746f5f63617074757265c3af617070726f76616c5f706f6c696379a770656e64696e67"
            "ab7265766965775f6d6f6465a9686575726973746963ab6d61785f70656e64696e6714"
            "ae65766f6c7574696f6e5f6d6f6465a466726565");
  EXPECT_EQ(serde::to_json(defaults),
            R"({"enabled":false,"auto_capture":true,"approval_policy":"pending","review_mode":"heuristic",)"
            R"("max_pending":20,"evolution_mode":"free"})");
  const SkillWorkshopConfig set{true, false, ApprovalPolicy::Auto, ReviewMode::ThresholdLlm, 0, 0,
                                EvolutionMode::Controlled};
  EXPECT_EQ(msgpack_hex(set),
            "87a7656e61626c6564c3ac6175746f5f63617074757265c2af617070726f76616c5f706f6c696379a46175746f"
            "ab7265766965775f6d6f6465ad7468726573686f6c645f6c6c6dab6d61785f70656e64696e6700"
            "b46d61785f70656e64696e675f6167655f6461797300ae65766f6c7574696f6e5f6d6f6465aa636f6e74726f6c6c6564");
  EXPECT_EQ(testing::toml_text(set),
            "enabled = true\nauto_capture = false\napproval_policy = \"auto\"\nreview_mode = \"threshold_llm\"\n"
            "max_pending = 0\nmax_pending_age_days = 0\nevolution_mode = \"controlled\"\n");
  for (const auto& c : {defaults, set}) {
    EXPECT_EQ(serde::from_msgpack<SkillWorkshopConfig>(serde::to_msgpack(c)).value(), c);
  }
}

TEST(SkillWorkshopConfig, ReadsDefaultsSpellingsAndForms) {
  auto only_enabled = read_toml("[skill_workshop]\nenabled = true\nfoo = 1\n");
  ASSERT_TRUE(only_enabled) << only_enabled.error();
  SkillWorkshopConfig want;
  want.enabled = true;
  EXPECT_EQ(only_enabled->skill_workshop, want);
  EXPECT_EQ(read_toml("skill_workshop = [true]")->skill_workshop, want);
  EXPECT_EQ(read_toml("")->skill_workshop, SkillWorkshopConfig{});
  for (const char* name : {"threshold_llm", "threshold-llm", "both", "Both"}) {
    auto doc = read_toml(fmt::format("[skill_workshop]\nreview_mode = \"{}\"\n", name));
    ASSERT_TRUE(doc) << name;
    EXPECT_EQ(doc->skill_workshop.review_mode, ReviewMode::ThresholdLlm) << name;
    EXPECT_EQ(serde::to_json(doc->skill_workshop.review_mode), R"("threshold_llm")");
  }
  EXPECT_EQ(read_toml("skill_workshop = { review_mode = \"none\" }")->skill_workshop.review_mode, ReviewMode::None);
  EXPECT_EQ(read_toml("skill_workshop = { evolution_mode = { controlled = [] } }")->skill_workshop.evolution_mode,
            EvolutionMode::Controlled);
  EXPECT_EQ(serde::from_msgpack<ReviewMode>(corvexa::testing::unhex("02")).value(), ReviewMode::None);
}

TEST(SkillWorkshopConfig, Refusals) {
  const std::pair<std::string_view, std::string_view> refusals[] = {
      {"skill_workshop = { review_mode = \"BOTH\" }",
       "unknown variant `BOTH`, expected one of `heuristic`, `Both`, `both`, `threshold-llm`, `threshold_llm`, `none`"},
      {"skill_workshop = { review_mode = \"None\" }",
       "unknown variant `None`, expected one of `heuristic`, `Both`, `both`, `threshold-llm`, `threshold_llm`, `none`"},
      {"skill_workshop = { approval_policy = \"Auto\" }", "unknown variant `Auto`, expected `pending` or `auto`"},
      {"skill_workshop = { evolution_mode = \"strict\" }", "unknown variant `strict`, expected `free` or `controlled`"},
      {"skill_workshop = { max_pending = -1 }", "invalid value: integer `-1`, expected u32"},
      {"skill_workshop = { max_pending = 4294967296 }", "invalid value: integer `4294967296`, expected u32"},
      {"skill_workshop = { max_pending_age_days = 4294967296 }", "invalid value: integer `4294967296`, expected u32"},
      {"skill_workshop = true", "invalid type: boolean `true`, expected struct SkillWorkshopConfig"},
  };
  for (const auto& [text, message] : refusals) EXPECT_EQ(toml_error(text), message) << text;
}

}  // namespace
}  // namespace corvexa::types
