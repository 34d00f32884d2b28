// Prompt versions and experiments: JSON defaults, ranges, written forms and
// the size caps of a system prompt; the personality front matter.

#include "types/prompt/prompt_records.h"

#include <gtest/gtest.h>

#include <string>

#include "core/serde/serde.h"

namespace corvexa::types {
namespace {

template <class T>
std::string read_error(std::string_view json) {
  auto r = serde::from_json<T>(json);
  return r ? "ok" : r.error().message;
}

TEST(PromptVersion, MissingKeysTakeTheirDefaults) {
  EXPECT_NE(read_error<PromptVersion>("{}"), "ok");
  EXPECT_NE(read_error<PromptVersion>("{}").find("system_prompt"), std::string::npos);
  const auto before = core::now_utc();
  auto a = serde::from_json<PromptVersion>(R"({"system_prompt": ""})").value();
  auto b = serde::from_json<PromptVersion>(R"({"system_prompt": ""})").value();
  EXPECT_EQ(a.id, PromptVersionId());
  EXPECT_NE(a.radur_id, RadurId());
  EXPECT_NE(a.radur_id, b.radur_id);  // a fresh random id each time
  EXPECT_EQ(a.version, 0u);
  EXPECT_TRUE(a.content_hash.empty() && a.tools.empty() && a.variables.empty() && a.created_by.empty());
  EXPECT_GE(a.created_at, before);
  EXPECT_FALSE(a.is_active);
  EXPECT_FALSE(a.description);
}

TEST(PromptVersion, WritesEveryKeyInOrderWithNullForAbsent) {
  PromptVersion v;
  v.id = PromptVersionId::parse("{6F9619FF-8B86-D011-B42D-00C04FC964FF}").value();
  v.radur_id = RadurId::parse("6F9619FF8B86D011B42D00C04FC964FE").value();
  v.version = 3;
  v.system_prompt = "be brief";
  v.tools = {"web_fetch"};
  v.created_at = core::parse_rfc3339("2026-01-02T03:04:05.120+02:00").value();
  EXPECT_EQ(serde::to_json(v),
            R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","radur_id":"6f9619ff-8b86-d011-b42d-00c04fc964fe",)"
            R"("version":3,"content_hash":"","system_prompt":"be brief","tools":["web_fetch"],"variables":[],)"
            R"("created_at":"2026-01-02T01:04:05.120Z","created_by":"","is_active":false,"description":null})");
  EXPECT_EQ(serde::from_json<PromptVersion>(serde::to_json(v)).value(), v);
}

TEST(PromptExperiment, DefaultsDifferBetweenMissingAndEmptyCriteria) {
  auto e = serde::from_json<PromptExperiment>(R"({"name": "x"})").value();
  EXPECT_EQ(e.status, ExperimentStatus::Draft);
  EXPECT_TRUE(e.traffic_split.empty() && e.variants.empty());
  EXPECT_EQ(e.success_criteria, (SuccessCriteria{true, true, true, std::nullopt}));
  EXPECT_FALSE(e.started_at || e.ended_at);
  auto empty = serde::from_json<PromptExperiment>(R"({"name": "x", "success_criteria": {}})").value();
  EXPECT_EQ(empty.success_criteria, SuccessCriteria{});
  EXPECT_NE(serde::to_json(e).find(R"("started_at":null,"ended_at":null)"), std::string::npos);
}

TEST(PromptExperiment, RangesStatusesAndVariantPaths) {
  struct Case {
    std::string_view json;
    bool ok;
  };
  const Case cases[] = {
      {R"({"name":"x","success_criteria":{"custom_min_score":255}})", true},
      {R"({"name":"x","success_criteria":{"custom_min_score":256}})", false},
      {R"({"name":"x","success_criteria":{"custom_min_score":-1}})", false},
      {R"({"name":"x","success_criteria":{"custom_min_score":null}})", true},
      {R"({"name":"x","traffic_split":[50,50]})", true},
      {R"({"name":"x","traffic_split":[300]})", false},
      {R"({"name":"x","status":"paused"})", true},
      {R"({"name":"x","status":{"running":null}})", true},
      {R"({"name":"x","status":"Paused"})", false},
      {R"({"name":"x","unknown":1,"variants":[{"name":"a","other":2}]})", true},
      {R"({"name":"x","name":"y"})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<PromptExperiment>(c.json) == "ok", c.ok) << c.json;
  EXPECT_NE(read_error<PromptExperiment>(R"({"name":"x","status":"Paused"})")
                .find("expected one of `draft`, `running`, `paused`, `completed`"),
            std::string::npos);
  EXPECT_NE(read_error<PromptVersion>(R"({"system_prompt":"","version":4294967296})"), "ok");

  auto no_name = serde::from_json<PromptExperiment>(R"({"name":"x","variants":[{"name":"a"},{"description":null}]})");
  ASSERT_FALSE(no_name);
  EXPECT_EQ(no_name.error().message, "missing field `name`");
  EXPECT_EQ(no_name.error().path_text(), "variants.1");
  auto nil = serde::from_json<PromptExperiment>(R"({"name":"x","variants":[{"name":"a"}]})").value();
  EXPECT_EQ(nil.variants[0].prompt_version_id, PromptVersionId());
}

TEST(SuccessCriteria, ColumnTextAndPositionalForm) {
  EXPECT_EQ(serde::from_json<SuccessCriteria>("  {}").value(), SuccessCriteria{});
  EXPECT_EQ(read_error<SuccessCriteria>("[true,false,true]"),
            "invalid length 3, expected struct SuccessCriteria with 4 elements");
  EXPECT_EQ(serde::from_json<SuccessCriteria>("[true,false,true,null]").value(),
            (SuccessCriteria{true, false, true, std::nullopt}));
  EXPECT_NE(read_error<SuccessCriteria>("[true,false,true,null,1]"), "ok");
  EXPECT_EQ(read_error<SuccessCriteria>(R"({"require_non_empty":true,"require_non_empty":false})"),
            "duplicate field `require_non_empty`");
  EXPECT_EQ(serde::to_json(SuccessCriteria{}),
            R"({"require_user_helpful":false,"require_no_tool_errors":false,"require_non_empty":false,)"
            R"("custom_min_score":null})");
  EXPECT_EQ(serde::to_json(ExperimentStatus::Completed), R"("completed")");
  EXPECT_EQ(serde::from_json<ExperimentStatus>(R"("draft")").value(), ExperimentStatus::Draft);
  EXPECT_FALSE(serde::from_json<ExperimentStatus>("draft"));
}

TEST(SystemPromptSize, BytesAreCheckedBeforeCharacters) {
  auto repeat = [](std::string_view unit, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += unit;
    return s;
  };
  struct Case {
    std::string prompt;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {repeat("a", 16384), std::nullopt},
      {repeat("a", 16385),
       "system_prompt exceeds maximum character length: 16385 chars / 16385 bytes exceeds character cap of 16384 chars"},
      {repeat("a", 32768),
       "system_prompt exceeds maximum character length: 32768 chars / 32768 bytes exceeds character cap of 16384 chars"},
      {repeat("\xC3\xA9", 16384), std::nullopt},  // two-byte characters: 32768 bytes
      {repeat("\xE2\x82\xAC", 10923),
       "system_prompt exceeds maximum byte length: 32769 bytes / 10923 chars exceeds byte cap of 32768 bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(check_system_prompt_size(c.prompt), c.refusal) << c.prompt.size();
}

TEST(RadurPersonality, FrontMatterKeepsSetEntriesInOrder) {
  using Pairs = std::vector<std::pair<std::string_view, std::string_view>>;
  EXPECT_EQ(RadurPersonality{}.front_matter_fields(), Pairs{});
  EXPECT_EQ((RadurPersonality{std::nullopt, "calm", std::nullopt}.front_matter_fields()), (Pairs{{"vibe", "calm"}}));
  EXPECT_EQ((RadurPersonality{"", std::nullopt, "hi"}.front_matter_fields()),
            (Pairs{{"archetype", ""}, {"greeting_style", "hi"}}));
}

}  // namespace
}  // namespace corvexa::types
