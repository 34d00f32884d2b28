/*
 * Stands in for the real driver builders and keeps what the caller passed to them. Every override
 * forwards to record(), which notes the builder's name, copies the inputs into the matching slot
 * and returns a scripted driver. A test calls the code that picks a builder, then checks `called`
 * and the slot. The public fields are mutable because the overrides are const.
 */
#pragma once
// A NativeDriverBuilder that records the inputs it is handed and answers a
// scripted driver, for tests of the factory's native, cloud and command-line
// branches. Not thread-safe.

#include <memory>
#include <optional>
#include <string>

#include "llm/native_drivers.h"
#include "support/scripted_driver.h"

namespace corvexa::testing {

class RecordingNativeBuilder final : public llm::NativeDriverBuilder {
 public:
  // Which builder was called last ("anthropic", "gemini", ...).
  mutable std::string called;
  // Shared by anthropic() and gemini(), so only `called` tells which of the two filled it.
  mutable std::optional<llm::HttpDriverInputs> http;
  mutable std::optional<llm::ChatGptInputs> chatgpt_inputs;
  mutable std::optional<llm::CopilotInputs> copilot_inputs;
  mutable std::optional<llm::OllamaInputs> ollama_inputs;
  mutable std::optional<llm::VertexAiInputs> vertex_inputs;
  mutable std::optional<llm::BedrockInputs> bedrock_inputs;
  mutable std::optional<llm::CliDriverInputs> cli_inputs;

  llm::DriverResult anthropic(const llm::HttpDriverInputs& in) const override { return record("anthropic", http, in); }
  llm::DriverResult gemini(const llm::HttpDriverInputs& in) const override { return record("gemini", http, in); }
  llm::DriverResult chatgpt(const llm::ChatGptInputs& in) const override {
    return record("chatgpt", chatgpt_inputs, in);
  }
  llm::DriverResult copilot(const llm::CopilotInputs& in) const override {
    return record("copilot", copilot_inputs, in);
  }
  llm::DriverResult ollama(const llm::OllamaInputs& in) const override { return record("ollama", ollama_inputs, in); }
  llm::DriverResult vertex_ai(const llm::VertexAiInputs& in) const override {
    return record("vertex_ai", vertex_inputs, in);
  }
  llm::DriverResult bedrock(const llm::BedrockInputs& in) const override {
    return record("bedrock", bedrock_inputs, in);
  }
  llm::DriverResult command_line(const llm::CliDriverInputs& in) const override {
    return record("command_line", cli_inputs, in);
  }

 private:
  // T is deduced from both the slot and the inputs, so passing a slot of another input type does
  // not compile. A later call overwrites its own slot, while the other slots keep what earlier
  // calls left there.
  template <class T>
  llm::DriverResult record(const char* name, std::optional<T>& slot, const T& inputs) const {
    called = name;
    slot = inputs;
    // The driver gets an empty list of attempts, as only the recorded inputs matter here.
    return std::make_shared<ScriptedDriver>(std::vector<Attempt>{});
  }
};

}  // namespace corvexa::testing
