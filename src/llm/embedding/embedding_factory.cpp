/*
 * Turns the embedding settings into a ready driver. create_embedding_driver first settles the
 * provider, probing the environment for "auto", and then branches to Bedrock, Cohere or the
 * OpenAI-compatible builder, which serves every other name. The Cohere and OpenAI-compatible
 * builders read the key from the environment, settle the base URL and fill an EmbeddingConfig.
 * Failures come back as EmbeddingError values, and a warning is logged before a driver is built
 * for a service not taken to be local.
 */
#include "llm/embedding/embedding_factory.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "core/env.h"
#include "core/log.h"
#include "core/text.h"
#include "llm/embedding/bedrock_embedding_driver.h"
#include "llm/embedding/cohere_embedding_driver.h"
#include "llm/embedding/openai_embedding_driver.h"

namespace corvexa::llm::embedding {

namespace {

using Level = core::log::Level;

struct DetectedVariable {
  std::string_view variable;
  std::string_view provider;
};

// Probed in this order; the first set, non-blank one wins.
constexpr std::array kDetectionOrder{
    DetectedVariable{"OSTREL_API_KEY", "ostrel"},       DetectedVariable{"OPENAI_API_KEY", "openai"},
    DetectedVariable{"OPENROUTER_API_KEY", "openrouter"}, DetectedVariable{"MISTRAL_API_KEY", "mistral"},
    DetectedVariable{"TOGETHER_API_KEY", "together"},   DetectedVariable{"FIREWORKS_API_KEY", "fireworks"},
    DetectedVariable{"COHERE_API_KEY", "cohere"},       DetectedVariable{"OLLAMA_HOST", "ollama"},
    DetectedVariable{"VLLM_BASE_URL", "vllm"},          DetectedVariable{"LMSTUDIO_BASE_URL", "lmstudio"},
};

// Looked up by provider, not probed. "groq" is listed here but not in kDetectionOrder, so a set
// GROQ_API_KEY does not make "auto" choose it, while its variable can still be asked for by name.
// The local servers have no entry, as they have no key variable.
constexpr std::array<DetectedVariable, 8> kKeyVariables{
    DetectedVariable{"OSTREL_API_KEY", "ostrel"},       DetectedVariable{"OPENAI_API_KEY", "openai"},
    DetectedVariable{"OPENROUTER_API_KEY", "openrouter"}, DetectedVariable{"MISTRAL_API_KEY", "mistral"},
    DetectedVariable{"TOGETHER_API_KEY", "together"},   DetectedVariable{"FIREWORKS_API_KEY", "fireworks"},
    DetectedVariable{"COHERE_API_KEY", "cohere"},       DetectedVariable{"GROQ_API_KEY", "groq"},
};

// Providers whose base URL ends in "/v1".
constexpr std::array<std::string_view, 10> kVersionedBases{"ostrel",   "openai", "openrouter", "groq", "together",
                                                           "fireworks", "mistral", "ollama",    "vllm", "lmstudio"};

struct LocalServer {
  std::string_view provider;
  std::string_view base_url;
};

// Used only when no base URL is given. These bases already end in "/v1", because the step that
// appends it runs only on a given URL.
constexpr std::array kLocalServers{
    LocalServer{"vllm", "http://127.0.0.1:8000/v1"},
    LocalServer{"lmstudio", "http://127.0.0.1:1234/v1"},
    LocalServer{"ollama", "http://127.0.0.1:11434/v1"},
};

constexpr std::string_view kNoProviderText =
    "No embedding provider available. Set one of: OSTREL_API_KEY, OPENAI_API_KEY, OPENROUTER_API_KEY, "
    "MISTRAL_API_KEY, TOGETHER_API_KEY, FIREWORKS_API_KEY, COHERE_API_KEY, or configure Ollama. (GROQ_API_KEY is "
    "not accepted here \u2014 Groq does not expose an embeddings endpoint.)";
constexpr std::string_view kLeavesMachine =
    "Embedding driver configured to send data to external API \u2014 text content will leave this machine";
constexpr std::string_view kCohereFallbackModel = "embed-multilingual-v3.0";

// The drivers add their own slash before the endpoint name, so one left here would be doubled.
std::string without_trailing_slashes(std::string url) {
  while (url.ends_with('/')) url.pop_back();
  return url;
}

// Treats an empty string like an absent one, so a blank setting leads to the default or the error
// instead of an empty base.
std::optional<std::string> usable(const std::optional<std::string>& url) {
  if (!url || url->empty()) return std::nullopt;
  return url;
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  for (const std::string_view n : names) {
    if (n == name) return true;
  }
  return false;
}

// Checks the key before the base URL, so when both are missing the caller hears about the key. The
// key is required here, unlike in create_openai_compatible, which goes on without one.
std::expected<std::shared_ptr<EmbeddingDriver>, EmbeddingError> create_cohere(
    std::string_view model, std::string_view api_key_env, const std::optional<std::string>& custom_base_url,
    std::optional<std::size_t> dimensions_override) {
  // The error below names this same variable, so a custom api_key_env shows up in the message.
  const std::string variable(api_key_env.empty() ? std::string_view("COHERE_API_KEY") : api_key_env);
  const auto key = core::env_get(variable);
  if (!key || key->empty()) {
    return std::unexpected(EmbeddingError::missing_key(
        fmt::format("Cohere embedding driver requires {} (currently unset or empty)", variable)));
  }
  std::string chosen(model);
  // Only the prefix is tested: "text-embedding-3-small" is replaced by the fallback, while any
  // name beginning with "embed-" is kept as given, known or not.
  if (!chosen.starts_with("embed-")) {
    core::log::event(Level::Warn,
                     "Requested model is not a Cohere embed-* model; falling back to embed-multilingual-v3.0. Set "
                     "`[memory].embedding_model` in config.toml to pick a specific Cohere model (e.g. "
                     "`embed-english-v3.0` for English-only corpora, or `embed-*-light-v3.0` for the 384-dim light "
                     "variants).",
                     {{"provider", "cohere"}, {"requested_model", model}, {"fallback_model", kCohereFallbackModel}});
    chosen = std::string(kCohereFallbackModel);
  }
  const auto base = usable(custom_base_url);
  if (!base) {
    return std::unexpected(EmbeddingError::invalid_input(
        "Cohere embedding driver requires a base URL. Expected it from the model catalog (`providers/cohere.toml`) "
        "or `config.toml` `provider_urls.cohere`, but got none."));
  }
  EmbeddingConfig config;
  config.provider = "cohere";
  config.model = std::move(chosen);
  config.api_key = WipedSecret(*key);
  config.base_url = without_trailing_slashes(*base);
  config.dimensions = dimensions_override;
  // Logged for every Cohere driver whatever its base URL; there is no loopback test on this path.
  core::log::event(Level::Warn, kLeavesMachine, {{"provider", "cohere"}, {"base_url", config.base_url}});
  auto driver = CohereEmbeddingDriver::create(config);
  if (!driver) return std::unexpected(std::move(driver.error()));
  return std::shared_ptr<EmbeddingDriver>(std::move(*driver));
}

// Serves any provider name that has no branch of its own. An unknown name works as long as a base
// URL comes with it; without one, only the three names in kLocalServers get past the check.
std::expected<std::shared_ptr<EmbeddingDriver>, EmbeddingError> create_openai_compatible(
    std::string_view provider, std::string_view model, std::string_view api_key_env,
    const std::optional<std::string>& custom_base_url, std::optional<std::size_t> dimensions_override) {
  std::string key;
  // An unnamed or unset variable leaves the key empty, which is no error here: the request then
  // goes out without an Authorization header, as local servers allow.
  if (!api_key_env.empty()) key = core::env_get(api_key_env).value_or("");
  std::string base_url;
  if (const auto given = usable(custom_base_url)) {
    base_url = without_trailing_slashes(*given);
    // Slashes must go before this test. For "vllm", "host:8000/" becomes "host:8000" and then
    // "host:8000/v1", while "host:8000/v1/" becomes "host:8000/v1" and stays so; tested with its
    // slash, it would gain a second "/v1". Providers outside kVersionedBases keep their base as
    // given, less the slashes.
    if (listed(kVersionedBases, provider) && !base_url.ends_with("/v1")) base_url = fmt::format("{}/v1", base_url);
  } else {
    for (const auto& local : kLocalServers) {
      if (local.provider == provider) base_url = std::string(local.base_url);
    }
    if (base_url.empty()) {
      return std::unexpected(EmbeddingError::invalid_input(fmt::format(
          "Embedding provider '{0}' requires a base URL. Expected it from the model catalog (`providers/{0}.toml`) "
          "or `config.toml` `provider_urls.{0}`, but got none.",
          provider)));
    }
  }
  const bool local = base_url.find("localhost") != std::string::npos ||
                     base_url.find("127.0.0.1") != std::string::npos || base_url.find("[::1]") != std::string::npos;
  if (!local) core::log::event(Level::Warn, kLeavesMachine, {{"provider", provider}, {"base_url", base_url}});
  EmbeddingConfig config;
  config.provider = std::string(provider);
  config.model = std::string(model);
  config.api_key = WipedSecret(std::move(key));
  config.base_url = std::move(base_url);
  config.dimensions = dimensions_override;
  return std::make_shared<OpenAIEmbeddingDriver>(config);
}

}  // namespace

// Answers only the provider's name, not the variable's value. A variable holding only white space
// counts as unset, so with OPENAI_API_KEY set to " " and MISTRAL_API_KEY filled, and the others
// unset, the answer is "mistral".
std::optional<std::string> detect_embedding_provider() {
  for (const auto& probe : kDetectionOrder) {
    const auto value = core::env_get(probe.variable);
    if (value && !core::trim_white_space(*value).empty()) return std::string(probe.provider);
  }
  return std::nullopt;
}

std::string_view default_embedding_key_variable(std::string_view provider) {
  for (const auto& known : kKeyVariables) {
    if (known.provider == provider) return known.variable;
  }
  return {};
}

// Provider names are compared exactly, so "Cohere" is not "cohere" and would go to the
// OpenAI-compatible builder.
std::expected<std::shared_ptr<EmbeddingDriver>, EmbeddingError> create_embedding_driver(
    std::string_view provider, std::string_view model, std::string_view api_key_env,
    const std::optional<std::string>& custom_base_url, std::optional<std::size_t> dimensions_override) {
  std::string chosen(provider);
  std::string key_variable(api_key_env);
  if (chosen == "auto") {
    auto detected = detect_embedding_provider();
    if (!detected) return std::unexpected(EmbeddingError::missing_key(std::string(kNoProviderText)));
    chosen = std::move(*detected);
    // Only "auto" fills in the default variable, and an explicit api_key_env still wins over it.
    // For a provider named outright, an empty name stays empty: create_cohere then falls back to
    // COHERE_API_KEY, and create_openai_compatible sends no key.
    if (key_variable.empty()) key_variable = std::string(default_embedding_key_variable(chosen));
  }
  // Reached only by naming it, since kDetectionOrder has no entry for "bedrock". api_key_env is
  // not used on this path.
  if (chosen == "bedrock") {
    core::log::event(Level::Warn,
                     "Embedding driver configured to send data to AWS Bedrock \u2014 text content will leave this machine",
                     {{"provider", "bedrock"}, {"model", model}});
    // The region travels in the base URL's place, verbatim.
    std::optional<std::string> region;
    // An empty value is passed on as no region, not as an empty one.
    if (custom_base_url && !custom_base_url->empty()) region = *custom_base_url;
    auto driver = BedrockEmbeddingDriver::create(model, std::move(region), dimensions_override);
    if (!driver) return std::unexpected(std::move(driver.error()));
    return std::shared_ptr<EmbeddingDriver>(std::move(*driver));
  }
  if (chosen == "cohere") return create_cohere(model, key_variable, custom_base_url, dimensions_override);
  return create_openai_compatible(chosen, model, key_variable, custom_base_url, dimensions_override);
}

}  // namespace corvexa::llm::embedding
