#pragma once
// The compiled-in table of the LLM providers this program knows, and the
// lookups the rest of the system makes on it. The table is immutable program
// data; every function here is reentrant and may run on any thread.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvexa::llm::openai {

// The wire format a provider speaks; it selects the driver. The numbers are
// fixed because other parts of the system pass the format as a byte.
enum class ApiFormat : std::uint8_t {
  OpenAICompat = 0,
  Anthropic = 1,
  Gemini = 2,
  ClaudeCode = 3,
  QwenCode = 4,
  GeminiCli = 5,
  CodexCli = 6,
  CodeWhale = 7,
  ChatGpt = 8,
  Copilot = 9,
  VertexAi = 10,
  AzureOpenAI = 11,
  Bedrock = 12,
  Ollama = 13,
};

// The byte that stands for a provider name not found in the table.
inline constexpr std::uint8_t kUnknownApiFormat = 14;

// True for the five command-line coding agents (formats 3 to 7).
constexpr bool is_coding_agent(ApiFormat format) {
  const auto n = static_cast<std::uint8_t>(format);
  return n >= 3 && n <= 7;
}

// One row of the provider table.
struct ProviderEntry {
  std::string_view id;                    // canonical provider id
  std::span<const std::string_view> aliases;
  std::string_view base_url;              // default API root; may be empty
  std::string_view api_key_env;           // variable holding the key; may be empty
  std::string_view fallback_key_env;      // second variable; empty when none
  ApiFormat api_format = ApiFormat::OpenAICompat;
  bool key_required = false;
  bool skip_detection = false;

  bool has_fallback_key_env() const { return !fallback_key_env.empty(); }
};

// The whole table in its fixed order (the order decides the detection scan).
std::span<const ProviderEntry> provider_table();

// The brand gateway's web domain: a provider name that selects the gateway
// driver, and the base-URL text that selects it too.
inline constexpr std::string_view kBrandWebDomain = "ostrel.ai";

// The row whose id or one of whose aliases equals `name` byte for byte
// (case-sensitive, untrimmed); the first such row in table order. Null when
// none matches. Never allocates.
const ProviderEntry* find_provider(std::string_view name);

// The wire format of `name`'s row, or none for a name not in the table.
std::optional<ApiFormat> provider_api_format(std::string_view name);

// The format as the byte other subsystems exchange: 14 for an unknown name.
std::uint8_t provider_api_format_byte(std::string_view name);

// Answer of detect_available_provider: the provider id, a model name (always
// empty) and the variable holding the key (empty for command-line providers).
struct DetectedProvider {
  std::string_view provider;
  std::string_view model;
  std::string_view key_env;
  friend bool operator==(const DetectedProvider&, const DetectedProvider&) = default;
};

// Whether a command-line provider's tool can be used on this machine.
using CliAvailability = std::function<bool(std::string_view provider)>;

// The provider to use on a fresh installation: the priority list first, then
// a scan of the table for a provider whose key variable holds a value, then
// the first command-line provider that `cli_available` reports usable. None
// when nothing fits. Reads the environment through core/env.
std::optional<DetectedProvider> detect_available_provider(const CliAvailability& cli_available);

// True when the first of the two variables that holds a non-blank value
// (trimmed, trailing "/" removed, lower-cased) contains none of
// `official_hosts`; false when one is contained or neither variable is usable.
bool is_proxied_via_env(std::string_view first_var, std::string_view second_var,
                        std::span<const std::string_view> official_hosts);

// The value of an environment variable when it is set and valid UTF-8 (an
// empty value counts as set).
std::optional<std::string> env_value_if_set(std::string_view name);

}  // namespace corvexa::llm::openai
