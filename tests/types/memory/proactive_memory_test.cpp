// Proactive memory settings and the per-agent overrides: defaults, strict
// reading, the written forms and emptiness.

#include "types/memory/proactive_memory.h"

#include <gtest/gtest.h>

#include "support/record_forms.h"
#include "support/hex.h"

namespace corvexa::types {
namespace {

using corvexa::testing::hex;
using corvexa::testing::unhex;
using testing::expect_round_trips;
using testing::json_error;
using testing::toml_error;

TEST(ProactiveMemoryConfig, DefaultsAndPartialSections) {
  const ProactiveMemoryConfig d;
  EXPECT_EQ(serde::from_toml<ProactiveMemoryConfig>("").value(), d);
  EXPECT_EQ(d.extract_categories.size(), 7u);
  EXPECT_EQ(d.extract_categories.front(), "communication_style");
  auto off = serde::from_toml<ProactiveMemoryConfig>("enabled = false\nmax_retreive = 3\n");
  ASSERT_TRUE(off.has_value());
  EXPECT_FALSE(off->enabled);
  EXPECT_EQ(off->max_retrieve, 10u);
  EXPECT_TRUE(serde::from_toml<ProactiveMemoryConfig>("extract_categories = []").value().extract_categories.empty());
  EXPECT_EQ(serde::from_toml<ProactiveMemoryConfig>("duplicate_threshold = 1").value().duplicate_threshold, 1.0f);
  auto sidecar = serde::from_toml<ProactiveMemoryConfig>("[extractor_sidecar]\n");
  ASSERT_TRUE(sidecar.has_value());
  EXPECT_EQ(sidecar->extractor_sidecar, MemoryExtractorSidecarConfig{});
  EXPECT_EQ(sidecar->extractor_sidecar->request_timeout_secs, 30u);
  auto array = serde::from_json<ProactiveMemoryConfig>("[false, true, false, 3, 0.5]");
  ASSERT_TRUE(array.has_value()) << array.error().display();
  EXPECT_FALSE(array->enabled);
  EXPECT_EQ(array->max_retrieve, 3u);
  EXPECT_EQ(array->extraction_threshold, 0.5f);
  EXPECT_EQ(array->session_ttl_hours, 24u);
  EXPECT_FALSE(serde::from_json<ProactiveMemoryConfig>(R"({"extraction_model":null})").value().extraction_model);
}

TEST(ProactiveMemoryConfig, ReaderErrors) {
  EXPECT_EQ(toml_error<ProactiveMemoryConfig>("max_retrieve = 10.0"), "invalid type: floating point `10.0`, expected usize");
  EXPECT_EQ(toml_error<ProactiveMemoryConfig>("max_retrieve = -1"), "invalid value: integer `-1`, expected usize");
  EXPECT_EQ(toml_error<ProactiveMemoryConfig>("session_ttl_hours = 4294967296"),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(json_error<ProactiveMemoryConfig>(R"({"enabled":null})"), "invalid type: null, expected a boolean");
  EXPECT_EQ(json_error<ProactiveMemoryConfig>("5"), "invalid type: integer `5`, expected struct ProactiveMemoryConfig");
  EXPECT_EQ(toml_error<ProactiveMemoryConfig>("extractor_sidecar = \"x\""),
            R"(invalid type: string "x", expected struct MemoryExtractorSidecarConfig)");
}

TEST(ProactiveMemoryConfig, WrittenForms) {
  const ProactiveMemoryConfig d;
  EXPECT_EQ(serde::to_json(d),
            R"({"enabled":true,"auto_memorize":true,"auto_retrieve":true,"max_retrieve":10,)"
            R"("extraction_threshold":0.7,"extraction_model":null,"extract_categories":[)"
            R"("communication_style","preference","expertise","work_style","project_context","personal_detail",)"
            R"("frustration"],"session_ttl_hours":24,"duplicate_threshold":0.85,)"
            R"("confidence_decay_rate":0.01,"max_memories_per_radur":1000,"format_context_max_chars":8000,)"
            R"("update_threshold_same_category":0.7,"update_threshold_cross_category":)"
            R"(0.8,"session_scoped_recall":true,"min_similarity":null,"file_receipts":true,)"
            R"("file_receipts_shell_reads":true,"file_receipts_max_recall":6,"file_receipts_recall_timeout_ms":300,)"
            R"("extractor_sidecar":null})");
  // The JSON value (the configuration's JSON view) widens single floats.
  EXPECT_EQ(serde::to_json_value(d).at("duplicate_threshold").dump(), "0.8500000238418579");
  const std::string toml = serde::to_toml(d).value();
  EXPECT_EQ(toml.find("extraction_model"), std::string::npos);
  EXPECT_EQ(toml.find("min_similarity"), std::string::npos);
  EXPECT_EQ(toml.find("extractor_sidecar"), std::string::npos);
  ProactiveMemoryConfig c;
  c.min_similarity = 0.3f;
  c.extractor_sidecar = MemoryExtractorSidecarConfig{"python3", {"extract.py"}, 30};
  expect_round_trips(c);
  expect_round_trips(d);
}

TEST(ProactiveMemoryOverrides, EmptinessAndReading) {
  auto empty = serde::from_toml<ProactiveMemoryOverrides>("unknown = 1");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->is_empty());
  EXPECT_FALSE(serde::from_toml<ProactiveMemoryOverrides>("enabled = false").value().is_empty());
  EXPECT_FALSE(serde::from_toml<ProactiveMemoryOverrides>("extraction_model = \"\"").value().is_empty());
  auto zero = serde::from_toml<ProactiveMemoryOverrides>("min_similarity = 0");
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(zero->min_similarity, 0.0f);
  EXPECT_FALSE(zero->is_empty());
  EXPECT_EQ(toml_error<ProactiveMemoryOverrides>("enabled = \"true\""), R"(invalid type: string "true", expected a boolean)");
  EXPECT_EQ(json_error<ProactiveMemoryOverrides>("true"), "invalid type: boolean `true`, expected struct ProactiveMemoryOverrides");
  EXPECT_EQ(serde::from_msgpack<ProactiveMemoryOverrides>(unhex("82 a7656e61626c6564 c3 a7656e61626c6564 c2")).error().message,
            "duplicate field `enabled`");
  // Nil leaves a field absent; the positional form fills fields in order.
  EXPECT_TRUE(serde::from_msgpack<ProactiveMemoryOverrides>(unhex("81 a7656e61626c6564 c0")).value().is_empty());
  auto positional = serde::from_msgpack<ProactiveMemoryOverrides>(unhex("93 c0 c3 c2"));
  ASSERT_TRUE(positional.has_value());
  EXPECT_EQ(positional->auto_memorize, true);
  EXPECT_EQ(positional->auto_retrieve, false);
}

TEST(ProactiveMemoryOverrides, WrittenForms) {
  EXPECT_EQ(serde::to_json(ProactiveMemoryOverrides{}), "{}");
  EXPECT_EQ(hex(serde::to_msgpack(ProactiveMemoryOverrides{})), "80");
  ProactiveMemoryOverrides o;
  o.auto_memorize = true;
  o.min_similarity = 0.25f;
  EXPECT_EQ(serde::to_json(o), R"({"auto_memorize":true,"min_similarity":0.25})");
  EXPECT_EQ(hex(serde::to_msgpack(o)), "82ad6175746f5f6d656d6f72697a65c3ae6d696e5f73696d696c6172697479ca3e800000");
  EXPECT_EQ(serde::to_toml(o).value(), "auto_memorize = true\nmin_similarity = 0.25\n");
  expect_round_trips(o);
  o.allow_self_consolidation = false;
  o.extraction_model = "";
  expect_round_trips(o);
}

}  // namespace
}  // namespace corvexa::types
