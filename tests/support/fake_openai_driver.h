#pragma once

// An agent whose model is served by the scripted OpenAI-compatible server.

#include <gtest/gtest.h>

#include <memory>

#include "llm/openai/driver_factory.h"
#include "support/fake_openai_server.h"
#include "types/manifest/radur_manifest.h"

namespace corvexa::testing {

// Points `manifest`'s model at the provider "fake-local" (model "gpt-4o") and
// sets `driver` to a chat-completions driver of it that talks to `server`
// without retries. Call through ASSERT_NO_FATAL_FAILURE.
inline void connect_fake_openai(const FakeOpenAiServer& server, types::RadurManifest& manifest,
                                std::shared_ptr<llm::LlmDriver>& driver) {
  manifest.model.provider = "fake-local";
  manifest.model.model = "gpt-4o";
  llm::DriverConfig config;
  config.provider = "fake-local";
  config.api_key = "sk-test";
  config.base_url = server.base_url();
  config.max_retries = 0;
  auto built = llm::openai::create_driver(config);
  ASSERT_TRUE(built) << built.error().display();
  driver = *built;
}

}  // namespace corvexa::testing
