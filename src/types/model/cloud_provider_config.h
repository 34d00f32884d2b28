#pragma once

// The settings blocks of the two cloud-hosted provider forms: Vertex AI
// (`[vertex_ai]`) and Azure OpenAI (`[azure_openai]`). Every key is an
// optional text; a driver configuration carries a copy of each. Their
// configuration-file forms are declared with the configuration sections.

#include <optional>
#include <string>

namespace corvexa::types {

struct VertexAiConfig {
  std::optional<std::string> project_id;
  std::optional<std::string> region;
  // Service-account credentials, as JSON text or the path of a file holding it.
  std::optional<std::string> credentials_path;

  friend bool operator==(const VertexAiConfig&, const VertexAiConfig&) = default;
};

struct AzureOpenAiConfig {
  std::optional<std::string> endpoint;
  std::optional<std::string> api_version;
  std::optional<std::string> deployment;

  friend bool operator==(const AzureOpenAiConfig&, const AzureOpenAiConfig&) = default;
};

}  // namespace corvexa::types
