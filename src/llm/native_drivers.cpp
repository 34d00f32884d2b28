/*
 * Connects the settled inputs of the driver factory to the functions that construct the drivers.
 * Each override passes its inputs unchanged to one make function and returns the result as is, so
 * a construction error reaches the caller untouched.
 */
#include "llm/native_drivers.h"

#include "llm/anthropic/anthropic_driver.h"
#include "llm/bedrock/bedrock_driver.h"
#include "llm/chatgpt/chatgpt_driver.h"
#include "llm/cli/cli_drivers.h"
#include "llm/copilot/copilot_driver.h"
#include "llm/gemini/gemini_driver.h"
#include "llm/ollama/ollama_driver.h"
#include "llm/vertex/vertex_driver.h"

namespace corvexa::llm {
namespace {

// Holds no state, so sharing one instance between threads adds no synchronisation of its own to
// the make functions.
class BuiltDrivers final : public NativeDriverBuilder {
 public:
  DriverResult anthropic(const HttpDriverInputs& inputs) const override { return anthropic::make_anthropic_driver(inputs); }
  DriverResult gemini(const HttpDriverInputs& inputs) const override { return gemini::make_gemini_driver(inputs); }
  DriverResult chatgpt(const ChatGptInputs& inputs) const override { return chatgpt::make_chatgpt_driver(inputs); }
  DriverResult copilot(const CopilotInputs& inputs) const override { return copilot::make_copilot_driver(inputs); }
  DriverResult ollama(const OllamaInputs& inputs) const override { return ollama::make_ollama_driver(inputs); }
  DriverResult vertex_ai(const VertexAiInputs& inputs) const override { return vertex::make_vertex_ai_driver(inputs); }
  DriverResult bedrock(const BedrockInputs& inputs) const override { return bedrock::make_bedrock_driver(inputs); }
  DriverResult command_line(const CliDriverInputs& inputs) const override { return cli::make_command_line_driver(inputs); }
};

}  // namespace

const NativeDriverBuilder& NativeDriverBuilder::unavailable() {
  // Initialised on the first call, once even when threads race, and the returned reference stays
  // valid until static destruction at exit.
  static const BuiltDrivers kUnavailable;
  return kUnavailable;
}

}  // namespace corvexa::llm
