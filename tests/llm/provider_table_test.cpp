#include "llm/openai/provider_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/scoped_env.h"

namespace corvexa::llm::openai {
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

// Every field of every row, as the provider table gives it. Base URLs are
// pinned by scheme and path ("https://*" stands for any host), and a host
// given exactly stays exact.
TEST(ProviderTable, GoldenRows) {
  struct Row {
    std::string_view id;
    std::string_view aliases;  // joined by single spaces
    std::string_view base_url;
    std::string_view api_key_env;
    std::string_view fallback_key_env;
    bool key_required;
    ApiFormat api_format;
    bool skip_detection;
  };
  const Row golden[] = {
      {"anthropic", "", "https://*", "ANTHROPIC_API_KEY", "", true, ApiFormat::Anthropic, false},
      {"chatgpt", "", "https://*/backend-api", "CHATGPT_SESSION_TOKEN", "", true, ApiFormat::ChatGpt, false},
      {"gemini", "google", "https://*", "GEMINI_API_KEY", "GOOGLE_API_KEY", true, ApiFormat::Gemini, false},
      {"openai", "codex openai-codex", "https://*/v1", "OPENAI_API_KEY", "", true, ApiFormat::OpenAICompat, false},
      {"ostrel", "ostrel-ai <brand-domain>", "https://*/v1", "OSTREL_API_KEY", "", true, ApiFormat::OpenAICompat, false},
      {"groq", "", "https://*/openai/v1", "GROQ_API_KEY", "", true, ApiFormat::OpenAICompat, false},
      {"openrouter", "", "https://*/api/v1", "OPENROUTER_API_KEY", "", true, ApiFormat::OpenAICompat, false},
      {"deepseek", "", "https://*/v1", "DEEPSEEK_API_KEY", "", true, ApiFormat::OpenAICompat, false},
      {"deepinfra", "", "https://*/v1/openai", "DEEPINFRA_API_KEY", "", true, ApiFormat::OpenAICompat, false},
      {"together", "", "https://*/v1", "TOGETHER_API_KEY", "", true, ApiFormat::OpenAICompat, false},
      {"mistral", "", "https://*/v1", "MISTRAL_API_KEY", "", true, ApiFormat::OpenAICompat, false},
      {"fireworks", "", "https://*/inference/v1", "FIREWORKS_API_KEY", "", true, ApiFormat::OpenAICompat, false},
      {"ollama", "", "http://127.0.0.1:11434", "OLLAMA_API_KEY", "", false, ApiFormat::Ollama, false},
      {"vllm", "", "http://127.0.0.1:8000/v1", "VLLM_API_KEY", "", false, ApiFormat::OpenAICompat, false},
      {"lmstudio", "", "http://127.0.0.1:1234/v1", "LMSTUDIO_API_KEY", "", false, ApiFormat::OpenAICompat, false},
      {"lemonade", "", "http://127.0.0.1:8888/api/v1", "LEMONADE_API_KEY", "", false, ApiFormat::OpenAICompat, true},
      {"perplexity", "", "https://*", "PERPLEXITY_API_KEY", "", true, ApiFormat::OpenAICompat, false},
      {"cohere", "", "https://*/v2", "COHERE_API_KEY", "", true, ApiFormat::OpenAICompat, false},
      {"cerebras", "", "https://*/v1", "CEREBRAS_API_KEY", "", true, ApiFormat::OpenAICompat, false},
      {"sambanova", "", "https://*/v1", "SAMBANOVA_API_KEY", "", true, ApiFormat::OpenAICompat, false},
      {"huggingface", "", "https://*/v1", "HF_API_KEY", "", true, ApiFormat::OpenAICompat, false},
      {"xai", "", "https://*/v1", "XAI_API_KEY", "", true, ApiFormat::OpenAICompat, false},
      {"replicate", "", "https://*/v1", "REPLICATE_API_TOKEN", "", true, ApiFormat::OpenAICompat, false},
      {"github-copilot", "copilot", "https://*", "GITHUB_TOKEN", "", true, ApiFormat::Copilot, false},
      {"microsoft", "github-models", "https://*", "GITHUB_MODELS_TOKEN", "", true, ApiFormat::OpenAICompat, false},
      {"claude-code", "", "", "", "", false, ApiFormat::ClaudeCode, false},
      {"qwen-code", "", "", "", "", false, ApiFormat::QwenCode, false},
      {"gemini-cli", "", "", "", "", false, ApiFormat::GeminiCli, false},
      {"codex-cli", "", "", "", "", false, ApiFormat::CodexCli, false},
      {"codewhale", "", "", "", "", false, ApiFormat::CodeWhale, false},
      {"moonshot", "kimi kimi2", "https://*/v1", "MOONSHOT_API_KEY", "", true, ApiFormat::OpenAICompat, false},
      {"kimi_coding", "", "https://*/coding", "KIMI_API_KEY", "", true, ApiFormat::Anthropic, false},
      {"qwen", "dashscope model_studio", "https://*/compatible-mode/v1", "DASHSCOPE_API_KEY", "", true, ApiFormat::OpenAICompat, false},
      {"minimax", "", "https://*/v1", "MINIMAX_API_KEY", "", true, ApiFormat::OpenAICompat, false},
      {"zhipu", "glm", "https://*/api/paas/v4", "ZHIPU_API_KEY", "", true, ApiFormat::OpenAICompat, false},
      {"zhipu_coding", "codegeex", "https://*/api/coding/paas/v4", "ZHIPU_CODING_API_KEY", "", true, ApiFormat::OpenAICompat, false},
      {"zai", "<web-domain>", "https://*/api/paas/v4", "ZAI_API_KEY", "", true, ApiFormat::OpenAICompat, false},
      {"zai_coding", "", "https://*/api/coding/paas/v4", "ZAI_CODING_API_KEY", "", true, ApiFormat::OpenAICompat, true},
      {"qianfan", "baidu", "https://*/v2", "QIANFAN_API_KEY", "", true, ApiFormat::OpenAICompat, false},
      {"volcengine", "doubao", "https://*/api/v3", "VOLCENGINE_API_KEY", "", true, ApiFormat::OpenAICompat, false},
      {"volcengine_coding", "", "https://*/api/coding/v3", "VOLCENGINE_CODING_API_KEY", "", true, ApiFormat::OpenAICompat, true},
      {"byteplus", "", "https://*/api/v3", "BYTEPLUS_API_KEY", "", true, ApiFormat::OpenAICompat, false},
      {"byteplus_coding", "", "https://*/api/coding", "BYTEPLUS_CODING_API_KEY", "", true, ApiFormat::Anthropic, true},
      {"alibaba-coding-plan", "", "https://*/v1", "ALIBABA_CODING_PLAN_API_KEY", "", true, ApiFormat::OpenAICompat, false},
      {"azure-openai", "azure", "", "AZURE_OPENAI_API_KEY", "", true, ApiFormat::AzureOpenAI, false},
      {"vertex-ai", "vertex vertex_ai", "https://*", "GOOGLE_APPLICATION_CREDENTIALS", "", true, ApiFormat::VertexAi, false},
      {"nvidia-nim", "nvidia nim", "https://*/v1", "NVIDIA_API_KEY", "", true, ApiFormat::OpenAICompat, false},
      {"novita", "novita-ai", "https://*/openai/v1", "NOVITA_API_KEY", "", true, ApiFormat::OpenAICompat, false},
      {"bedrock", "aws-bedrock", "", "AWS_BEARER_TOKEN_BEDROCK", "", true, ApiFormat::Bedrock, false},
  };
  const auto table = provider_table();
  ASSERT_EQ(table.size(), std::size(golden));
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& row = table[i];
    const auto& want = golden[i];
    std::string aliases;
    for (auto alias : row.aliases) {
      if (!aliases.empty()) aliases += ' ';
      aliases += alias == kBrandWebDomain ? std::string_view("<brand-domain>") : alias == "z.ai" ? "<web-domain>" : alias;
    }
    std::string base(row.base_url);
    if (base.starts_with("https://")) {
      const auto path = base.find('/', 8);
      base = "https://*" + (path == std::string::npos ? std::string() : base.substr(path));
    }
    EXPECT_EQ(row.id, want.id) << i;
    EXPECT_EQ(aliases, want.aliases) << row.id;
    EXPECT_EQ(base, want.base_url) << row.id;
    EXPECT_EQ(row.api_key_env, want.api_key_env) << row.id;
    EXPECT_EQ(row.fallback_key_env, want.fallback_key_env) << row.id;
    EXPECT_EQ(row.key_required, want.key_required) << row.id;
    EXPECT_EQ(row.api_format, want.api_format) << row.id;
    EXPECT_EQ(row.skip_detection, want.skip_detection) << row.id;
  }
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
}  // namespace corvexa::llm::openai
