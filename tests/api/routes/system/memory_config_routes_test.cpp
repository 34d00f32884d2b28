// The memory settings document: the live `[memory]` and `[proactive_memory]`
// values, and each form of boot's extraction resolution as its fields.

#include "api/routes/system/memory_config_routes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace corvexa::api::routes::system {
namespace {

using Resolution = kernel::MemoryExtractionResolution;
using Kind = Resolution::Kind;

TEST(MemoryConfigDocument, EachResolutionFormFillsItsOwnFields) {
  struct Case {
    std::string label;
    std::optional<Resolution> resolution;
    Json expected;  // the resolution's seven fields
  };
  const Json null;
  const std::vector<Case> cases = {
      {"none recorded", std::nullopt,
       {{"effective_extraction_model", null}, {"effective_extraction_provider", null},
        {"extraction_model_source", null}, {"extraction_status", "unknown"}, {"extraction_llm_active", null},
        {"extraction_degraded_reason", null}, {"extraction_sidecar_command", null}}},
      {"switched off", Resolution{Kind::Disabled, {}, {}, {}},
       {{"effective_extraction_model", null}, {"effective_extraction_provider", null},
        {"extraction_model_source", null}, {"extraction_status", "inactive"}, {"extraction_llm_active", false},
        {"extraction_degraded_reason", null}, {"extraction_sidecar_command", null}}},
      {"a configured model", Resolution{Kind::Llm, {"openai", "gpt-4o-mini", "openai:gpt-4o-mini"}, {}, {}},
       {{"effective_extraction_model", "gpt-4o-mini"}, {"effective_extraction_provider", "openai"},
        {"extraction_model_source", "configured"}, {"extraction_status", "llm"}, {"extraction_llm_active", true},
        {"extraction_degraded_reason", null}, {"extraction_sidecar_command", null}}},
      {"the rule-based fallback", Resolution{Kind::Degraded, {"ostrel", "m", std::nullopt}, {}, "no driver"},
       {{"effective_extraction_model", null}, {"effective_extraction_provider", null},
        {"extraction_model_source", "inherited_default"}, {"extraction_status", "degraded_substring"},
        {"extraction_llm_active", false}, {"extraction_degraded_reason", "no driver"},
        {"extraction_sidecar_command", null}}},
      {"an outside program", Resolution{Kind::Sidecar, {}, "/usr/bin/extract", {}},
       {{"effective_extraction_model", null}, {"effective_extraction_provider", null},
        {"extraction_model_source", null}, {"extraction_status", "sidecar"}, {"extraction_llm_active", false},
        {"extraction_degraded_reason", null}, {"extraction_sidecar_command", "/usr/bin/extract"}}},
  };
  types::KernelConfig config;
  config.proactive_memory.extraction_model = "openai:gpt-4o-mini";
  config.proactive_memory.max_retrieve = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Json document = memory_config_document(config, c.resolution);
    const Json& pm = document["proactive_memory"];
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(pm[key], value) << key;
    EXPECT_EQ(pm["extraction_model"], "openai:gpt-4o-mini");
    EXPECT_EQ(pm["max_retrieve"], 7);
  }
}

TEST(MemoryConfigDocument, KeysKeepTheirOrderAndAnUnusableRateIsNull) {
  types::KernelConfig config;
  config.memory.embedding_provider = "ollama";
  config.memory.decay_rate = std::numeric_limits<double>::quiet_NaN();
  const Json document = memory_config_document(config, std::nullopt);
  std::vector<std::string> keys;
  for (const auto& [key, value] : document.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"embedding_provider", "embedding_model", "embedding_api_key_env",
                                            "decay_rate", "proactive_memory"}));
  EXPECT_EQ(document["embedding_provider"], "ollama");
  EXPECT_TRUE(document["embedding_api_key_env"].is_null());
  EXPECT_TRUE(document["decay_rate"].is_null());
  std::vector<std::string> pm_keys;
  for (const auto& [key, value] : document["proactive_memory"].items()) pm_keys.push_back(key);
  EXPECT_EQ(pm_keys.front(), "enabled");
  EXPECT_EQ(pm_keys.back(), "max_retrieve");
  EXPECT_EQ(pm_keys.size(), 13u);
}

}  // namespace
}  // namespace corvexa::api::routes::system
