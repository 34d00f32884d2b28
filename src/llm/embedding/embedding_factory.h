#pragma once

// Chooses and builds the one embedding driver from the embedding settings:
// the driver family by provider name ("cohere", "bedrock", else the
// OpenAI-compatible driver), the key through the name of an environment
// variable, the endpoint base (loopback defaults for local servers), and a
// warning when text will leave the machine. "auto" detects the provider from
// the environment first. No network I/O.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "llm/embedding/embedding_driver.h"

namespace corvexa::llm::embedding {

// The provider of the first of the known key (and local server) variables
// that is set and not blank, in a fixed order; none when no variable is.
std::optional<std::string> detect_embedding_provider();

// The provider's own key variable ("openai": OPENAI_API_KEY, ...); empty for
// local servers and unknown names.
std::string_view default_embedding_key_variable(std::string_view provider);

// `api_key_env` names the variable holding the key (may be empty);
// `custom_base_url` is the endpoint base (for Bedrock, the region). Errors:
// MissingApiKey (nothing detected, no Cohere key), InvalidInput (no base
// URL for a provider that needs one), and the Bedrock driver's missing AWS
// credentials.
std::expected<std::shared_ptr<EmbeddingDriver>, EmbeddingError> create_embedding_driver(
    std::string_view provider, std::string_view model, std::string_view api_key_env,
    const std::optional<std::string>& custom_base_url, std::optional<std::size_t> dimensions_override);

}  // namespace corvexa::llm::embedding
