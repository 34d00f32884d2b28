#pragma once

// A driver of the "fake-local" OpenAI-compatible provider pointed at a
// scripted server, with retries off, for whole-turn tests.

#include <expected>
#include <memory>

#include "llm/openai/driver_factory.h"
#include "support/fake_openai_server.h"

namespace corvexa::testing {

inline auto fake_provider_driver(FakeOpenAiServer& server) {
  llm::DriverConfig config;
  config.provider = "fake-local";
  config.api_key = "sk-test";
  config.base_url = server.base_url();
  config.max_retries = 0;
  return llm::openai::create_driver(config);
}

}  // namespace corvexa::testing
