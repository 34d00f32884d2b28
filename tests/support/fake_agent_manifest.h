#pragma once

// The manifest of a test agent that talks to a FakeOpenAiServer: provider
// "fake-local", model "gpt-4o", the server's base URL, the key read from the
// variable `key_env` when one is given (a manifest may name only a variable the
// configuration declares) and `system_prompt`. Header-only, for suites
// that link the types layer.

#include <string>
#include <string_view>

#include "support/fake_openai_server.h"
#include "types/manifest/radur_manifest.h"

namespace corvexa::testing {

inline types::RadurManifest fake_agent_manifest(std::string name, const FakeOpenAiServer& server,
                                                std::string_view key_env = {},
                                                std::string system_prompt = "Be brief.") {
  types::RadurManifest manifest;
  manifest.name = std::move(name);
  manifest.model.provider = "fake-local";
  manifest.model.model = "gpt-4o";
  manifest.model.base_url = server.base_url();
  if (!key_env.empty()) manifest.model.api_key_env = std::string(key_env);
  manifest.model.system_prompt = std::move(system_prompt);
  return manifest;
}

}  // namespace corvexa::testing
