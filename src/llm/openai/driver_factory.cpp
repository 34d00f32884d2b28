#include "llm/openai/driver_factory.h"

#include <fmt/format.h>

#include "core/text.h"
#include "llm/openai/compat_policy.h"
#include "llm/openai/native_wiring.h"
#include "llm/openai/openai_driver.h"
#include "llm/openai/provider_table.h"
#include "types/identity/reserved_env.h"

namespace corvexa::llm::openai {
namespace {

constexpr std::string_view kAzureDefaultApiVersion = "2024-02-01";

LlmError api_error(std::string message) { return LlmError{LlmError::Api{0, std::move(message), std::nullopt}}; }

bool selects_brand_gateway(std::string_view provider, std::string_view base_url) {
  const std::string name = core::ascii_lower(provider);
  if (name == "ostrel" || name == "ostr-ai" || name == "ostrel-ai" || name == kBrandWebDomain) return true;
  return core::ascii_lower(base_url).find(kBrandWebDomain) != std::string::npos;
}

SamplingBackend sampling_backend_for(std::string_view provider) {
  const std::string name = core::ascii_lower(provider);
  if (name == "vllm") return SamplingBackend::Vllm;
  if (name == "lmstudio") return SamplingBackend::LmStudio;
  if (name == "llamacpp" || name == "llama.cpp" || name == "llama-cpp" || name == "llama_cpp" ||
      name == "llama-server")
    return SamplingBackend::LlamaCpp;
  if (name == "openrouter") return SamplingBackend::OpenRouter;
  return SamplingBackend::Standard;
}

constexpr std::string_view kSupportedList =
    "anthropic, chatgpt, gemini, openai, ostrel, groq, openrouter, deepseek, deepinfra, together, mistral, "
    "fireworks, ollama, vllm, lmstudio, perplexity, cohere, cerebras, sambanova, huggingface, xai, replicate, "
    "github-copilot, azure-openai, vertex-ai, nvidia-nim, novita, bedrock, claude-code, qwen-code, gemini-cli, "
    "codex-cli, codewhale, qwen, minimax, zhipu, zhipu_coding, zai, moonshot, kimi_coding, qianfan, volcengine, "
    "byteplus, alibaba-coding-plan";

// The key variable of a provider outside the table. Its name comes from the
// configured provider name, which an agent manifest may choose together with
// the endpoint the key goes to, so the program's own variables are never read
// this way.
std::optional<std::string> unknown_provider_key(const std::string& var) {
  if (types::is_reserved_env_name(var)) return std::nullopt;
  return env_value_if_set(var);
}

std::expected<std::shared_ptr<LlmDriver>, LlmError> unknown_provider(const DriverConfig& config) {
  const std::string var = provider_key_variable(config.provider);
  if (config.base_url) {
    std::string key = config.api_key.value_or(unknown_provider_key(var).value_or(""));
    return openai_compat_driver(config.provider, std::move(key), *config.base_url, config.proxy_url,
                                config.request_timeout_secs, config.emit_caller_trace_headers, config.max_retries);
  }
  if (auto value = unknown_provider_key(var); value && !value->empty()) {
    return std::unexpected(api_error(fmt::format(
        "Provider '{}' has API key ({} is set) but no base_url configured. Add base_url to your [default_model] "
        "config or set it in [provider_urls].",
        config.provider, var)));
  }
  return std::unexpected(api_error(fmt::format(
      "Unknown provider '{}'. Supported: {}. Or set base_url for a custom OpenAI-compatible endpoint.",
      config.provider, kSupportedList)));
}

std::expected<std::shared_ptr<LlmDriver>, LlmError> azure_driver(const DriverConfig& config, std::string key) {
  const auto& azure = config.azure_openai;
  std::optional<std::string> endpoint = azure.endpoint;
  if (!endpoint) endpoint = config.base_url;
  if (!endpoint) endpoint = env_value_if_set("AZURE_OPENAI_ENDPOINT");
  if (!endpoint) {
    return std::unexpected(api_error(
        "Azure OpenAI requires an endpoint. Set [azure_openai] endpoint in config.toml, or AZURE_OPENAI_ENDPOINT "
        "env var."));
  }
  const std::string deployment =
      azure.deployment.value_or(env_value_if_set("AZURE_OPENAI_DEPLOYMENT").value_or(""));
  const std::string version = azure.api_version.value_or(
      env_value_if_set("AZURE_OPENAI_API_VERSION").value_or(std::string(kAzureDefaultApiVersion)));
  auto options = OpenAIDriverOptions::azure(*endpoint, deployment, version, config.proxy_url);
  options.emit_caller_trace_headers = config.emit_caller_trace_headers;
  options.max_retries = config.max_retries;
  return OpenAIDriver::create(std::move(key), std::move(options));
}

}  // namespace

std::string provider_key_variable(std::string_view provider) {
  std::string var;
  for (char c : provider) {
    if (c == '-') {
      var += '_';
    } else if (c >= 'a' && c <= 'z') {
      var += static_cast<char>(c - 'a' + 'A');
    } else {
      var += c;
    }
  }
  return var + "_API_KEY";
}

std::shared_ptr<LlmDriver> openai_compat_driver(std::string_view provider, std::string api_key,
                                                std::string_view base_url,
                                                const std::optional<std::string>& proxy_url,
                                                std::optional<std::uint64_t> request_timeout_secs,
                                                bool emit_caller_trace_headers, std::uint32_t max_retries) {
  auto options = OpenAIDriverOptions::with_proxy_and_timeout(base_url, proxy_url, request_timeout_secs);
  options.emit_caller_trace_headers = emit_caller_trace_headers;
  options.max_retries = max_retries;
  if (selects_brand_gateway(provider, base_url)) {
    options.provider_name = "ostrel";
    options.policy = std::make_shared<const OstrelPolicy>();
    return std::make_shared<OstrelDriver>(OpenAIDriver::create(std::move(api_key), std::move(options)));
  }
  options.sampling_backend = sampling_backend_for(provider);
  return OpenAIDriver::create(std::move(api_key), std::move(options));
}

std::expected<std::shared_ptr<LlmDriver>, LlmError> create_driver(const DriverConfig& config,
                                                                  const NativeDriverBuilder& natives) {
  const ProviderEntry* row = find_provider(config.provider);
  if (!row) return unknown_provider(config);
  const std::string base_url = config.base_url.value_or(std::string(row->base_url));
  std::optional<std::string> key = config.api_key;
  if (!key && !row->api_key_env.empty()) key = env_value_if_set(row->api_key_env);
  if (!key && row->has_fallback_key_env()) key = env_value_if_set(row->fallback_key_env);
  if (row->key_required && row->api_format != ApiFormat::VertexAi && (!key || key->empty())) {
    return std::unexpected(LlmError{LlmError::MissingApiKey{
        fmt::format("Set {} environment variable for provider '{}'", row->api_key_env, config.provider)}});
  }
  std::string resolved_key = key.value_or("");
  switch (row->api_format) {
    case ApiFormat::OpenAICompat:
      return openai_compat_driver(row->id, std::move(resolved_key), base_url, config.proxy_url,
                                  config.request_timeout_secs, config.emit_caller_trace_headers, config.max_retries);
    case ApiFormat::AzureOpenAI:
      return azure_driver(config, std::move(resolved_key));
    default:
      return build_native_driver(*row, config, std::move(resolved_key), base_url, natives);
  }
}

}  // namespace corvexa::llm::openai
