#pragma once

// The manifest of an agent that talks to a FakeOpenAiServer: provider
// "fake-local", model "gpt-4o", the server's base URL and the variable
// that holds its key.

#include <string>
#include <string_view>

#include "support/fake_openai_server.h"
#include "types/manifest/radur_manifest.h"

namespace corvexa::testing {

inline types::RadurManifest fake_agent_manifest(std::string name, const FakeOpenAiServer& provider,
                                                std::string_view key_env, std::string system_prompt) {
  types::RadurManifest manifest;
  manifest.name = std::move(name);
  manifest.model.provider = "fake-local";
  manifest.model.model = "gpt-4o";
  manifest.model.base_url = provider.base_url();
  manifest.model.api_key_env = std::string(key_env);
  manifest.model.system_prompt = std::move(system_prompt);
  return manifest;
}

}  // namespace corvexa::testing
