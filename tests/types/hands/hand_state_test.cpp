// The hand state file: what a written file brings back, the statuses that
// survive, the older forms and the overrides kept in the settings, and the
// files that restore nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "types/hands/hand_state.h"

namespace corvexa::types {
namespace {

constexpr std::string_view kId = "6f1c2a3e-9b7d-4c21-8a55-0d4e3f2b1a90";
constexpr std::string_view kRadur = "0b8e7f3a-1c2d-4e5f-9a6b-7c8d9e0f1a2b";

HandInstance instance(HandStatus status) {
  HandInstance i;
  i.instance_id = core::Uuid::new_v4();
  i.hand_id = "h";
  i.status = std::move(status);
  i.radur_ids.emplace("writer", RadurId::parse(kRadur).value());
  i.coordinator_role = "editor";  // no longer bound
  i.activated_at = core::parse_rfc3339("2025-03-01T09:30:00.250Z").value();
  i.updated_at = i.activated_at;
  return i;
}

TEST(HandState, AWrittenFileBringsBackActiveAndPausedInstancesOnly) {
  HandInstance active = instance({});
  HandRadurRuntimeOverride o;
  o.model = "m";
  o.api_key_env.value = std::optional<std::string>{};  // cleared
  o.temperature = 0.5f;
  active.radur_runtime_overrides.emplace("writer", o);
  const std::vector<HandInstance> all = {active, instance({HandStatus::Kind::Paused, {}}),
                                         instance({HandStatus::Kind::Error, "boom"}),
                                         instance({HandStatus::Kind::Inactive, {}})};
  const std::string text = hand_state_text(all);
  const Json doc = Json::parse(text);
  EXPECT_EQ(doc["version"], 5);
  // Inactive is never written; Error is written but not restored.
  ASSERT_EQ(doc["instances"].size(), 3u);
  EXPECT_EQ(doc["instances"][2]["status"], Json({{"Error", "boom"}}));
  EXPECT_EQ(doc["instances"][0]["activated_at"], "2025-03-01T09:30:00.250Z");
  EXPECT_EQ(doc["instances"][0]["radur_runtime_overrides"]["writer"],
            Json({{"model", "m"}, {"api_key_env", nullptr}, {"temperature", 0.5}}));
  EXPECT_FALSE(doc["instances"][1].contains("radur_runtime_overrides"));

  const auto read = read_hand_state_text(text);
  EXPECT_EQ(read.outcome, HandStateLoad::Loaded);
  ASSERT_EQ(read.entries.size(), 2u);
  EXPECT_EQ(read.entries[0].instance_id, active.instance_id);
  EXPECT_EQ(read.entries[1].status.kind, HandStatus::Kind::Paused);
  // A coordinator that names no bound role is replaced by the only role.
  EXPECT_EQ(read.entries[0].coordinator_role, "writer");
  EXPECT_EQ(read.entries[0].activated_at, active.activated_at);
  // A cleared key variable written as null reads back as not overridden.
  HandRadurRuntimeOverride back = o;
  back.api_key_env = {};
  EXPECT_EQ(read.entries[0].radur_runtime_overrides.at("writer"), back);
}

TEST(HandState, SettingsOverridesFillOnlyRolesWithoutTheirOwn) {
  const Json doc = {
      {"version", 5},
      {"instances",
       Json::array({{{"hand_id", "h"},
                     {"instance_id", kId},
                     {"config",
                      {{"__model_overrides__",
                        {{"analyst", {{"model", "a"}, {"max_tokens", 4096}}},
                         {"writer", {{"temperature", 0.25}}},
                         {"third", 7},
                         {"fourth", {{"max_tokens", -1}}},
                         {"fifth", {{"max_tokens", 4294967296LL}}}}}}},
                     {"radur_runtime_overrides", {{"analyst", {{"model", "own"}}}}},
                     {"radur_ids", Json::object()},
                     {"status", "Active"}}})}};
  const auto read = read_hand_state_text(doc.dump());
  ASSERT_EQ(read.entries.size(), 1u);
  const auto& overrides = read.entries[0].radur_runtime_overrides;
  ASSERT_EQ(overrides.size(), 2u);
  EXPECT_EQ(overrides.at("analyst").model, "own");
  EXPECT_FALSE(overrides.at("analyst").max_tokens.has_value());
  EXPECT_EQ(overrides.at("writer").temperature, 0.25f);
  EXPECT_TRUE(read.entries[0].config.contains("__model_overrides__"));
}

TEST(HandState, OlderFormsKeepLessAndUnknownShapesRestoreNothing) {
  struct Case {
    std::string text;
    HandStateLoad outcome;
    std::size_t entries;
  };
  const std::string old = R"({"hand_id": "h", "radur_id": ")" + std::string(kRadur) + R"(", "status": "Nope"})";
  const std::vector<Case> cases = {
      {"[" + old + R"(, {"status": "Active"}])", HandStateLoad::Loaded, 1},
      // One record without an instance id sends the whole file to the
      // older reading.
      {R"({"version": 5, "instances": [{"hand_id": "h", "config": {}, "radur_ids": {}, "status": "Paused"}]})",
       HandStateLoad::Loaded, 1},
      {R"({"instances": []})", HandStateLoad::Failed, 0},
      {R"({"version": 5})", HandStateLoad::Failed, 0},
      {"not json", HandStateLoad::Failed, 0},
      {R"([{"hand_id": "h", "status": {"Error": "x"}}, {"hand_id": "i", "status": "Inactive"}])", HandStateLoad::Loaded, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = read_hand_state_text(c.text);
    EXPECT_EQ(read.outcome, c.outcome);
    EXPECT_EQ(read.entries.size(), c.entries);
  }
  const auto read = read_hand_state_text("[" + old + "]");
  ASSERT_EQ(read.entries.size(), 1u);
  // An unknown status counts as Active; the one agent plays "main".
  EXPECT_EQ(read.entries[0].status.kind, HandStatus::Kind::Active);
  EXPECT_EQ(read.entries[0].radur_ids.at("main").to_string(), kRadur);
  EXPECT_FALSE(read.entries[0].instance_id.has_value());
}

}  // namespace
}  // namespace corvexa::types
