#pragma once

// The manifest of an agent that talks to the scripted fake provider
// (support/fake_openai_server.h): a brief system prompt, the provider's base
// URL and the variable its key is read from.

#include <string>
#include <string_view>

#include "types/manifest/radur_manifest.h"

namespace corvexa::testing {

inline types::RadurManifest fake_provider_manifest(std::string name, std::string base_url, std::string_view key_env) {
  types::RadurManifest manifest;
  manifest.name = std::move(name);
  manifest.model.provider = "fake-local";
  manifest.model.model = "gpt-4o";
  manifest.model.base_url = std::move(base_url);
  manifest.model.api_key_env = std::string(key_env);
  manifest.model.system_prompt = "Be brief.";
  return manifest;
}

}  // namespace corvexa::testing
