/*
 * Resolves provider names against a constant table and picks a usable provider from the
 * environment. Name lookups go through find_provider, and the two format functions only repackage
 * the row it returns. Detection runs in three passes, from the priority ids over the remaining
 * table rows to the command-line tools, and stops at the first hit. Variables are read through
 * env_value_if_set, so one that is not valid UTF-8 counts as unset in detection and in the proxy
 * check alike. Results name the key's variable and carry views into constant data.
 */
#include "llm/openai/provider_table.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/env.h"
#include "core/text.h"

namespace corvexa::llm::openai {
namespace {

using F = ApiFormat;
using sv = std::string_view;

// C++ has no zero-length arrays, so the array holds one empty string and none() takes a span of
// length 0 over it. The empty string is therefore never compared, and an empty name matches no
// row.
constexpr sv kNoAliases[] = {""};
constexpr std::span<const sv> none() { return std::span<const sv>(kNoAliases, 0); }

constexpr sv kGeminiAliases[] = {"google"};
constexpr sv kOpenAIAliases[] = {"codex", "openai-codex"};
constexpr sv kOstrelAliases[] = {"ostrel-ai", kBrandWebDomain};
constexpr sv kCopilotAliases[] = {"copilot"};
constexpr sv kMicrosoftAliases[] = {"github-models"};
constexpr sv kMoonshotAliases[] = {"kimi", "kimi2"};
constexpr sv kQwenAliases[] = {"dashscope", "model_studio"};
constexpr sv kZhipuAliases[] = {"glm"};
constexpr sv kZhipuCodingAliases[] = {"codegeex"};
constexpr sv kZaiAliases[] = {"z.ai"};
constexpr sv kQianfanAliases[] = {"baidu"};
constexpr sv kVolcengineAliases[] = {"doubao"};
constexpr sv kAzureAliases[] = {"azure"};
constexpr sv kVertexAliases[] = {"vertex", "vertex_ai"};
constexpr sv kNvidiaAliases[] = {"nvidia", "nim"};
constexpr sv kNovitaAliases[] = {"novita-ai"};
constexpr sv kBedrockAliases[] = {"aws-bedrock"};

struct Row {
  sv id;
  std::span<const sv> aliases;
  sv base_url;
  sv key_env;
  sv fallback_env;
  F format;
  bool key_required;
  // An eighth value of true, as in the zai_coding row, keeps a row out of the table scan of
  // detection, while find_provider still finds it by name.
  bool skip_detection = false;
};

// Runs at compile time for each row. The array's size is written by hand: a row too many fails to
// compile, while one too few would leave a blank entry at the end, with an empty id that an empty
// name would match.
constexpr ProviderEntry entry(const Row& r) {
  return ProviderEntry{r.id, r.aliases, r.base_url, r.key_env, r.fallback_env, r.format, r.key_required,
                       r.skip_detection};
}

// clang-format off
constexpr std::array<ProviderEntry, 49> kProviders = {
  entry({"anthropic", none(), "https://api.anthropic.com", "ANTHROPIC_API_KEY", "", F::Anthropic, true}),
  entry({"chatgpt", none(), "https://chatgpt.com/backend-api", "CHATGPT_SESSION_TOKEN", "", F::ChatGpt, true}),
  entry({"gemini", kGeminiAliases, "https://generativelanguage.googleapis.com", "GEMINI_API_KEY", "GOOGLE_API_KEY", F::Gemini, true}),
  entry({"openai", kOpenAIAliases, "https://api.openai.com/v1", "OPENAI_API_KEY", "", F::OpenAICompat, true}),
  entry({"ostrel", kOstrelAliases, "https://api.ostrel.ai/v1", "OSTREL_API_KEY", "", F::OpenAICompat, true}),
  entry({"groq", none(), "https://api.groq.com/openai/v1", "GROQ_API_KEY", "", F::OpenAICompat, true}),
  entry({"openrouter", none(), "https://openrouter.ai/api/v1", "OPENROUTER_API_KEY", "", F::OpenAICompat, true}),
  entry({"deepseek", none(), "https://api.deepseek.com/v1", "DEEPSEEK_API_KEY", "", F::OpenAICompat, true}),
  entry({"deepinfra", none(), "https://api.deepinfra.com/v1/openai", "DEEPINFRA_API_KEY", "", F::OpenAICompat, true}),
  entry({"together", none(), "https://api.together.xyz/v1", "TOGETHER_API_KEY", "", F::OpenAICompat, true}),
  entry({"mistral", none(), "https://api.mistral.ai/v1", "MISTRAL_API_KEY", "", F::OpenAICompat, true}),
  entry({"fireworks", none(), "https://api.fireworks.ai/inference/v1", "FIREWORKS_API_KEY", "", F::OpenAICompat, true}),
  entry({"ollama", none(), "http://127.0.0.1:11434", "OLLAMA_API_KEY", "", F::Ollama, false}),
  entry({"vllm", none(), "http://127.0.0.1:8000/v1", "VLLM_API_KEY", "", F::OpenAICompat, false}),
  entry({"lmstudio", none(), "http://127.0.0.1:1234/v1", "LMSTUDIO_API_KEY", "", F::OpenAICompat, false}),
  entry({"lemonade", none(), "http://127.0.0.1:8888/api/v1", "LEMONADE_API_KEY", "", F::OpenAICompat, false, true}),
  entry({"perplexity", none(), "https://api.perplexity.ai", "PERPLEXITY_API_KEY", "", F::OpenAICompat, true}),
  entry({"cohere", none(), "https://api.cohere.com/v2", "COHERE_API_KEY", "", F::OpenAICompat, true}),
  entry({"cerebras", none(), "https://api.cerebras.ai/v1", "CEREBRAS_API_KEY", "", F::OpenAICompat, true}),
  entry({"sambanova", none(), "https://api.sambanova.ai/v1", "SAMBANOVA_API_KEY", "", F::OpenAICompat, true}),
  entry({"huggingface", none(), "https://router.huggingface.co/v1", "HF_API_KEY", "", F::OpenAICompat, true}),
  entry({"xai", none(), "https://api.x.ai/v1", "XAI_API_KEY", "", F::OpenAICompat, true}),
  entry({"replicate", none(), "https://api.replicate.com/v1", "REPLICATE_API_TOKEN", "", F::OpenAICompat, true}),
  entry({"github-copilot", kCopilotAliases, "https://api.githubcopilot.com", "GITHUB_TOKEN", "", F::Copilot, true}),
  entry({"microsoft", kMicrosoftAliases, "https://models.inference.ai.azure.com", "GITHUB_MODELS_TOKEN", "", F::OpenAICompat, true}),
  entry({"claude-code", none(), "", "", "", F::ClaudeCode, false}),
  entry({"qwen-code", none(), "", "", "", F::QwenCode, false}),
  entry({"gemini-cli", none(), "", "", "", F::GeminiCli, false}),
  entry({"codex-cli", none(), "", "", "", F::CodexCli, false}),
  entry({"codewhale", none(), "", "", "", F::CodeWhale, false}),
  entry({"moonshot", kMoonshotAliases, "https://api.moonshot.ai/v1", "MOONSHOT_API_KEY", "", F::OpenAICompat, true}),
  entry({"kimi_coding", none(), "https://api.kimi.com/coding", "KIMI_API_KEY", "", F::Anthropic, true}),
  entry({"qwen", kQwenAliases, "https://dashscope-intl.aliyuncs.com/compatible-mode/v1", "DASHSCOPE_API_KEY", "", F::OpenAICompat, true}),
  entry({"minimax", none(), "https://api.minimax.io/v1", "MINIMAX_API_KEY", "", F::OpenAICompat, true}),
  entry({"zhipu", kZhipuAliases, "https://open.bigmodel.cn/api/paas/v4", "ZHIPU_API_KEY", "", F::OpenAICompat, true}),
  entry({"zhipu_coding", kZhipuCodingAliases, "https://open.bigmodel.cn/api/coding/paas/v4", "ZHIPU_CODING_API_KEY", "", F::OpenAICompat, true}),
  entry({"zai", kZaiAliases, "https://api.z.ai/api/paas/v4", "ZAI_API_KEY", "", F::OpenAICompat, true}),
  entry({"zai_coding", none(), "https://api.z.ai/api/coding/paas/v4", "ZAI_CODING_API_KEY", "", F::OpenAICompat, true, true}),
  entry({"qianfan", kQianfanAliases, "https://qianfan.baidubce.com/v2", "QIANFAN_API_KEY", "", F::OpenAICompat, true}),
  entry({"volcengine", kVolcengineAliases, "https://ark.cn-beijing.volces.com/api/v3", "VOLCENGINE_API_KEY", "", F::OpenAICompat, true}),
  entry({"volcengine_coding", none(), "https://ark.cn-beijing.volces.com/api/coding/v3", "VOLCENGINE_CODING_API_KEY", "", F::OpenAICompat, true, true}),
  entry({"byteplus", none(), "https://ark.ap-southeast.bytepluses.com/api/v3", "BYTEPLUS_API_KEY", "", F::OpenAICompat, true}),
  entry({"byteplus_coding", none(), "https://ark.ap-southeast.bytepluses.com/api/coding", "BYTEPLUS_CODING_API_KEY", "", F::Anthropic, true, true}),
  entry({"alibaba-coding-plan", none(), "https://coding-intl.dashscope.aliyuncs.com/v1", "ALIBABA_CODING_PLAN_API_KEY", "", F::OpenAICompat, true}),
  entry({"azure-openai", kAzureAliases, "", "AZURE_OPENAI_API_KEY", "", F::AzureOpenAI, true}),
  entry({"vertex-ai", kVertexAliases, "https://us-central1-aiplatform.googleapis.com", "GOOGLE_APPLICATION_CREDENTIALS", "", F::VertexAi, true}),
  entry({"nvidia-nim", kNvidiaAliases, "https://integrate.api.nvidia.com/v1", "NVIDIA_API_KEY", "", F::OpenAICompat, true}),
  entry({"novita", kNovitaAliases, "https://api.novita.ai/openai/v1", "NOVITA_API_KEY", "", F::OpenAICompat, true}),
  entry({"bedrock", kBedrockAliases, "", "AWS_BEARER_TOKEN_BEDROCK", "", F::Bedrock, true}),
};
// clang-format on

// Providers tried first by detection, in order.
constexpr sv kDetectionPriority[] = {"ostrel",   "openai",    "anthropic", "gemini",     "groq",
                                     "deepseek", "openrouter", "mistral",  "together",   "fireworks",
                                     "xai",      "perplexity", "cohere",   "azure-openai"};

// Command-line providers, in the order detection asks about them.
constexpr sv kCliProviders[] = {"claude-code", "codex-cli", "codewhale", "gemini-cli", "qwen-code"};

bool matches(const ProviderEntry& row, sv name) {
  return row.id == name || std::ranges::find(row.aliases, name) != row.aliases.end();
}

// A variable "holds a value" for detection when it is set, valid UTF-8 and
// not empty.
bool holds_value(sv name) {
  // Blank is not the same as empty here: a variable that holds a single space still counts, unlike
  // in is_proxied_via_env, which trims first.
  auto v = env_value_if_set(name);
  return v && !v->empty();
}

// Answers with the name of the variable, not its value, and with views into the constant table, so
// the result stays valid for the whole run. The row's own variable wins over the fallback: for
// gemini, GOOGLE_API_KEY is named only when GEMINI_API_KEY is unset, empty or not valid UTF-8.
std::optional<DetectedProvider> detect_by_key(const ProviderEntry& row) {
  if (row.key_required && holds_value(row.api_key_env)) return DetectedProvider{row.id, "", row.api_key_env};
  if (row.has_fallback_key_env() && holds_value(row.fallback_key_env))
    return DetectedProvider{row.id, "", row.fallback_key_env};
  return std::nullopt;
}

}  // namespace

std::span<const ProviderEntry> provider_table() { return kProviders; }

// The pointer refers to static data: it stays valid and must not be freed. Aliases are searched
// along with the id, row by row, so an alias equal to a later row's id would hide that row.
const ProviderEntry* find_provider(std::string_view name) {
  for (const auto& row : kProviders)
    if (matches(row, name)) return &row;
  return nullptr;
}

std::optional<ApiFormat> provider_api_format(std::string_view name) {
  if (const auto* row = find_provider(name)) return row->api_format;
  return std::nullopt;
}

// "kimi" gives the moonshot row and so byte 0, "kimi_coding" gives byte 1, and an unlisted name
// gives 14, one past the last enumerator. A new format numbered 14 would collide with that value.
std::uint8_t provider_api_format_byte(std::string_view name) {
  auto format = provider_api_format(name);
  return format ? static_cast<std::uint8_t>(*format) : kUnknownApiFormat;
}

std::optional<std::string> env_value_if_set(std::string_view name) {
  auto v = core::env_get(name);
  // Unset and undecodable both come back as none, so callers cannot tell them apart. An empty
  // string does come back, and each caller has to decide about it.
  if (!v || !core::is_valid_utf8(*v)) return std::nullopt;
  return v;
}

std::optional<DetectedProvider> detect_available_provider(const CliAvailability& cli_available) {
  // The priority order beats table order: with ANTHROPIC_API_KEY and OPENAI_API_KEY both set,
  // openai is chosen although anthropic stands first in the table.
  for (sv id : kDetectionPriority) {
    const auto it = std::ranges::find(kProviders, id, &ProviderEntry::id);
    // An id in the priority list without a table row is passed over silently, so a misspelt entry
    // would show only as a provider that lost its priority.
    if (it == kProviders.end()) continue;
    if (auto hit = detect_by_key(*it)) return hit;
  }
  for (const auto& row : kProviders) {
    // Rows that need no key are left out, so a set OLLAMA_API_KEY does not select ollama; the
    // local servers are not detected at all.
    if (row.skip_detection || !row.key_required) continue;
    if (std::ranges::find(kDetectionPriority, row.id) != std::end(kDetectionPriority)) continue;
    if (auto hit = detect_by_key(row)) return hit;
  }
  // An empty std::function throws when called, so this test lets a caller without a probe pass one
  // and skip the pass.
  if (cli_available) {
    for (sv name : kCliProviders)
      if (cli_available(name)) return DetectedProvider{name, "", ""};
  }
  return std::nullopt;
}

bool is_proxied_via_env(std::string_view first_var, std::string_view second_var,
                        std::span<const std::string_view> official_hosts) {
  // The first usable variable decides alone; the second is read only when the first is unset, not
  // valid UTF-8, blank or nothing but slashes.
  for (sv var : {first_var, second_var}) {
    auto value = env_value_if_set(var);
    if (!value) continue;
    sv trimmed = core::trim_white_space(*value);
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    const std::string lowered = core::to_lower(trimmed);
    if (lowered.empty()) continue;
    return std::ranges::none_of(official_hosts, [&](sv host) { return lowered.find(host) != std::string::npos; });
  }
  return false;
}

}  // namespace corvexa::llm::openai
