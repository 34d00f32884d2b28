#pragma once

// The configuration-file forms of `[azure_openai]` and `[vertex_ai]`. Every
// key is an optional text that stays absent when missing; the drivers fill in
// their own defaults and environment fallbacks.

#include "core/serde/describe.h"
#include "types/model/cloud_provider_config.h"

namespace corvexa::types {

constexpr auto serde_describe(serde::Tag<AzureOpenAiConfig>) {
  using serde::field;
  using R = AzureOpenAiConfig;
  return serde::record<R>(
             "AzureOpenAiConfig",
             field("endpoint", &R::endpoint)
                 .describe("Azure resource endpoint URL (e.g., \"https://myresource.openai.azure.com\"). Falls back "
                           "to `AZURE_OPENAI_ENDPOINT` env var."),
             field("api_version", &R::api_version)
                 .describe("Azure OpenAI API version (default: \"2024-02-01\"). Falls back to "
                           "`AZURE_OPENAI_API_VERSION` env var."),
             field("deployment", &R::deployment)
                 .describe("Azure deployment name (e.g., \"gpt-4o\"). Falls back to `AZURE_OPENAI_DEPLOYMENT` env "
                           "var. If not set, the model name from `default_model.model` is used."))
      .describe("Azure OpenAI provider configuration.\n\nAzure OpenAI uses a different URL format and authentication "
                "header than standard OpenAI. Configure in config.toml: ```toml [azure_openai] endpoint = "
                "\"https://myresource.openai.azure.com\" deployment = \"gpt-4o\" api_version = \"2024-02-01\" ```\n\n"
                "Environment variable fallbacks: - `AZURE_OPENAI_ENDPOINT` for the resource URL - "
                "`AZURE_OPENAI_API_VERSION` for the API version (default: \"2024-02-01\") - "
                "`AZURE_OPENAI_DEPLOYMENT` for the deployment name - `AZURE_OPENAI_API_KEY` for the API key");
}

constexpr auto serde_describe(serde::Tag<VertexAiConfig>) {
  using serde::field;
  using R = VertexAiConfig;
  return serde::record<R>(
             "VertexAiConfig",
             field("project_id", &R::project_id)
                 .describe("GCP project ID. Falls back to `VERTEX_AI_PROJECT_ID`, `GOOGLE_CLOUD_PROJECT`, or the "
                           "`project_id` field in the service account JSON."),
             field("region", &R::region)
                 .describe("GCP region for the Vertex AI endpoint (default: \"us-central1\"). Falls back to "
                           "`VERTEX_AI_REGION` or `GOOGLE_CLOUD_REGION` env var."),
             field("credentials_path", &R::credentials_path)
                 .describe("Path to a GCP service account JSON key file, or the raw JSON string. Falls back to "
                           "`VERTEX_AI_SERVICE_ACCOUNT_JSON` or `GOOGLE_APPLICATION_CREDENTIALS` env var."))
      .describe("Vertex AI provider configuration.\n\nConfigure in config.toml: ```toml [vertex_ai] project_id = "
                "\"my-gcp-project\" region = \"us-central1\" credentials_path = \"/path/to/service-account.json\" "
                "```\n\nCredentials resolution order: 1. `credentials_path` in config (JSON string or file path) 2. "
                "`VERTEX_AI_SERVICE_ACCOUNT_JSON` env var 3. `GOOGLE_APPLICATION_CREDENTIALS` env var (file path) 4. "
                "`gcloud auth print-access-token` CLI fallback");
}

}  // namespace corvexa::types
