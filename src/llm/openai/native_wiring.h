#pragma once
// The factory's branches for every provider format other than the
// chat-completions one and Azure: which inputs each driver gets, the cloud
// environment chains, Ollama's base-URL clean-up and the command-line
// executables. Synchronous; reads the environment through core/env.

#include <cstddef>
#include <string>
#include <string_view>

#include "llm/driver_config.h"
#include "llm/native_drivers.h"
#include "llm/openai/provider_table.h"

namespace corvexa::llm::openai {

// The largest Vertex AI credential file read; a larger one is passed over
// like an unreadable one.
inline constexpr std::size_t kMaxCredentialFileBytes = 1024 * 1024;
// What follows the region in a Vertex AI regional host name.
inline constexpr std::string_view kVertexRegionalHostSuffix = "-aiplatform.googleapis.com";
inline constexpr std::string_view kVertexDefaultRegion = "us-central1";

// Builds the driver of `row`'s format (any but OpenAICompat and AzureOpenAI)
// through `builders`, from the configuration and the key and base URL the
// factory settled.
DriverResult build_native_driver(const ProviderEntry& row, const DriverConfig& config, std::string api_key,
                                 std::string base_url, const NativeDriverBuilder& builders);

// Every trailing "/" removed; a "/v1" that is the whole path removed too
// (logged at info level); a "/v1" after another path segment kept.
std::string clean_ollama_base_url(std::string_view base_url);

// The project and region of Vertex AI and its credential source, or the
// missing-key error when no project is found anywhere.
std::expected<VertexAiInputs, LlmError> vertex_ai_inputs(const DriverConfig& config);

}  // namespace corvexa::llm::openai
