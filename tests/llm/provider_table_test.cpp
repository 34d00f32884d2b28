#include "llm/openai/provider_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/scoped_env.h"

namespace corvexa::llm {
namespace {

// Hides every key variable of the table so that the machine's own
// environment cannot leak into detection.
class ProviderEnv : public ::testing::Test {
 protected:
  ProviderEnv() {
    for (const auto& row : provider_table()) {
      if (!row.api_key_env.empty()) env_.set(row.api_key_env, std::nullopt);
      if (row.has_fallback_key_env()) env_.set(row.fallback_key_env, std::nullopt);
    }
  }
  testing::ScopedEnv env_;
};

TEST(ProviderTable, HasFortyNineRowsWithUniqueNames) {
  const auto table = provider_table();
  ASSERT_EQ(table.size(), 49u);
  std::set<std::string_view> names;
  for (const auto& row : table) {
    EXPECT_TRUE(names.insert(row.id).second) << row.id;
    for (auto alias : row.aliases) EXPECT_TRUE(names.insert(alias).second) << alias;
  }
  EXPECT_EQ(table[0].id, "anthropic");
  EXPECT_EQ(table[48].id, "bedrock");
  EXPECT_EQ(table[45].base_url.find("us-central1"), 8u);
}

TEST(ProviderTable, FindsByIdOrAliasCaseSensitively) {
  struct Case {
    std::string_view name;
    std::string_view id;  // empty: not found
  };
  const Case cases[] = {{"openai", "openai"},   {"codex", "openai"},      {"openai-codex", "openai"},
                        {"OpenAI", ""},         {" openai", ""},          {"google", "gemini"},
                        {"kimi2", "moonshot"},  {"ostrel.ai", "ostrel"},  {"aws-bedrock", "bedrock"},
                        {"nim", "nvidia-nim"},  {"copilot", "github-copilot"}, {"", ""}};
  for (const auto& c : cases) {
    const auto* row = find_provider(c.name);
    if (c.id.empty()) {
      EXPECT_EQ(row, nullptr) << c.name;
    } else {
      ASSERT_NE(row, nullptr) << c.name;
      EXPECT_EQ(row->id, c.id);
    }
  }
}

TEST(ProviderTable, ApiFormatBytes) {
  EXPECT_EQ(provider_api_format_byte("openai"), 0);
  EXPECT_EQ(provider_api_format_byte("kimi_coding"), 1);
  EXPECT_EQ(provider_api_format_byte("codewhale"), 7);
  EXPECT_EQ(provider_api_format_byte("ollama"), 13);
  EXPECT_EQ(provider_api_format_byte("azure"), 11);
  EXPECT_EQ(provider_api_format_byte("nope"), 14);
  EXPECT_EQ(provider_api_format("nope"), std::nullopt);
  EXPECT_TRUE(is_coding_agent(ApiFormat::ClaudeCode));
  EXPECT_FALSE(is_coding_agent(ApiFormat::ChatGpt));
}

TEST_F(ProviderEnv, DetectionPrefersThePriorityList) {
  env_.set("OPENAI_API_KEY", "k1");
  env_.set("OSTREL_API_KEY", "k2");
  EXPECT_EQ(detect_available_provider({}), (DetectedProvider{"ostrel", "", "OSTREL_API_KEY"}));
}

TEST_F(ProviderEnv, DetectionUsesTheFallbackVariable) {
  env_.set("GOOGLE_API_KEY", "g");
  EXPECT_EQ(detect_available_provider({}), (DetectedProvider{"gemini", "", "GOOGLE_API_KEY"}));
}

TEST_F(ProviderEnv, DetectionScansTheTableAfterThePriorityList) {
  env_.set("NOVITA_API_KEY", "n");
  env_.set("CEREBRAS_API_KEY", "c");
  EXPECT_EQ(detect_available_provider({}), (DetectedProvider{"cerebras", "", "CEREBRAS_API_KEY"}));
}

TEST_F(ProviderEnv, DetectionSkipsFlaggedKeylessAndEmptyVariables) {
  for (std::string_view var : {"ZAI_CODING_API_KEY", "LEMONADE_API_KEY", "OLLAMA_API_KEY"}) {
    testing::ScopedEnv one{{var, "x"}};
    EXPECT_EQ(detect_available_provider({}), std::nullopt) << var;
  }
  testing::ScopedEnv empty{{"OPENAI_API_KEY", ""}};
  EXPECT_EQ(detect_available_provider({}), std::nullopt);
}

TEST_F(ProviderEnv, DetectionFallsBackToTheFirstAvailableCommandLineTool) {
  std::vector<std::string> asked;
  auto probe = [&](std::string_view name) {
    asked.emplace_back(name);
    return name == "codewhale" || name == "gemini-cli";
  };
  EXPECT_EQ(detect_available_provider(probe), (DetectedProvider{"codewhale", "", ""}));
  EXPECT_EQ(asked, (std::vector<std::string>{"claude-code", "codex-cli", "codewhale"}));
}

TEST(ProxiedViaEnv, FirstUsableVariableDecides) {
  constexpr std::string_view hosts[] = {"api.anthropic.com"};
  {
    testing::ScopedEnv env{{"T_BASE_A", "   "}, {"T_BASE_B", "https://API.anthropic.com/"}};
    EXPECT_FALSE(is_proxied_via_env("T_BASE_A", "T_BASE_B", hosts));
  }
  {
    testing::ScopedEnv env{{"T_BASE_A", "http://127.0.0.1:8080"}, {"T_BASE_B", "https://api.anthropic.com"}};
    EXPECT_TRUE(is_proxied_via_env("T_BASE_A", "T_BASE_B", hosts));
  }
  {
    testing::ScopedEnv env{{"T_BASE_A", std::nullopt}, {"T_BASE_B", std::nullopt}};
    EXPECT_FALSE(is_proxied_via_env("T_BASE_A", "T_BASE_B", hosts));
  }
}

}  // namespace
}  // namespace corvexa::llm
