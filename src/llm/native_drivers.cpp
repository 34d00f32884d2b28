#include "llm/native_drivers.h"

#include "llm/anthropic/anthropic_driver.h"
#include "llm/chatgpt/chatgpt_driver.h"
#include "llm/cli/cli_drivers.h"
#include "llm/copilot/copilot_driver.h"
#include "llm/ollama/ollama_driver.h"

namespace corvexa::llm {
namespace {

class UnavailableDrivers final : public NativeDriverBuilder {
 public:
  DriverResult anthropic(const HttpDriverInputs& inputs) const override { return anthropic::make_anthropic_driver(inputs); }
  DriverResult gemini(const HttpDriverInputs&) const override { return missing("gemini"); }
  DriverResult chatgpt(const ChatGptInputs& inputs) const override { return chatgpt::make_chatgpt_driver(inputs); }
  DriverResult copilot(const CopilotInputs& inputs) const override { return copilot::make_copilot_driver(inputs); }
  DriverResult ollama(const OllamaInputs& inputs) const override { return ollama::make_ollama_driver(inputs); }
  DriverResult vertex_ai(const VertexAiInputs&) const override { return missing("vertex-ai"); }
  DriverResult bedrock(const BedrockInputs&) const override { return missing("bedrock"); }
  DriverResult command_line(const CliDriverInputs& inputs) const override { return cli::make_command_line_driver(inputs); }

 private:
  static DriverResult missing(std::string_view what) {
    return std::unexpected(LlmError{LlmError::Api{
        0, "Driver '" + std::string(what) + "' is not available in this build", std::nullopt}});
  }
};

}  // namespace

const NativeDriverBuilder& NativeDriverBuilder::unavailable() {
  static const UnavailableDrivers kUnavailable;
  return kUnavailable;
}

}  // namespace corvexa::llm
