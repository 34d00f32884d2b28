#pragma once

#include <optional>
#include <string>

#include "core/serde/describe.h"

namespace corvexa::types {

// One entry of `[[fallback_providers]]`: a provider tried, in list order,
// when the primary model fails. Held and written back as read; the kernel
// resolves "default" and empty values against the default model at boot.
struct FallbackProviderConfig {
  std::string provider;
  std::string model;
  std::string api_key_env;  // empty: derived from the provider id
  std::optional<std::string> base_url;

  friend bool operator==(const FallbackProviderConfig&, const FallbackProviderConfig&) = default;
};

constexpr auto serde_describe(serde::Tag<FallbackProviderConfig>) {
  using serde::field;
  using R = FallbackProviderConfig;
  return serde::record<R>(
             "FallbackProviderConfig",
             field("provider", &R::provider).describe("Provider name (e.g., \"ollama\", \"groq\")."),
             field("model", &R::model).describe("Model to use from this provider."),
             field("api_key_env", &R::api_key_env)
                 .defaulted()
                 .describe("Environment variable for API key (empty for local providers)."),
             field("base_url", &R::base_url).describe("Base URL override (uses catalog default if None)."))
      .describe("Fallback provider chain — tried in order if the primary provider fails.\n\nConfigurable in "
                "`config.toml` under `[[fallback_providers]]`: ```toml [[fallback_providers]] provider = \"ollama\" "
                "model = \"llama3.2:latest\" ```");
}

}  // namespace corvexa::types
