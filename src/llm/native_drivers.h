#pragma once
// The seam between the driver factory and the drivers that do not speak the
// chat-completions wire: the native protocols (Anthropic, Gemini, Ollama, the
// chat-session and Copilot drivers), the cloud-hosted ones (Vertex AI,
// Bedrock) and the command-line coding agents. The factory settles every
// input (keys, URLs, environment chains, executables) and hands them to a
// NativeDriverBuilder, which constructs the driver itself.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/json.h"
#include "llm/driver_config.h"
#include "llm/llm_driver.h"
#include "llm/llm_error.h"

namespace corvexa::llm {

using DriverResult = std::expected<std::shared_ptr<LlmDriver>, LlmError>;

// Anthropic and Gemini (and the rows that reuse the Anthropic driver): an
// unusable proxy URL falls back to the global proxy with a bounded timeout.
struct HttpDriverInputs {
  std::string api_key;
  std::string base_url;  // as settled, unchanged
  std::optional<std::string> proxy_url;
  std::optional<std::uint64_t> request_timeout_secs;
  std::uint32_t max_retries = kDefaultMaxRetries;
  bool emit_caller_trace_headers = true;
};

struct ChatGptInputs {
  std::string session_token;
  std::string base_url;  // the row's default when none was given
  std::optional<std::string> proxy_url;
  bool emit_caller_trace_headers = true;
};

struct CopilotInputs {
  std::string access_token;
  bool emit_caller_trace_headers = true;
};

struct OllamaInputs {
  std::string api_key;   // may be empty
  std::string base_url;  // without trailing "/" and without a bare legacy "/v1"
  std::optional<std::string> proxy_url;
  std::optional<std::uint64_t> request_timeout_secs;
  bool emit_caller_trace_headers = true;
};

struct VertexAiInputs {
  std::string project_id;
  std::string region;
  // The service-account key; none means the command-line token fallback.
  std::optional<Json> service_account;
  std::uint32_t max_retries = kDefaultMaxRetries;
  bool emit_caller_trace_headers = true;
};

struct BedrockInputs {
  std::string api_key;  // empty: the driver falls back to AWS_BEARER_TOKEN_BEDROCK
  std::optional<std::string> region_override;
  std::uint32_t max_retries = kDefaultMaxRetries;
  bool emit_caller_trace_headers = true;
};

// The five command-line coding agents.
enum class CliTool : std::uint8_t { ClaudeCode, QwenCode, GeminiCli, CodexCli, CodeWhale };

struct CliDriverInputs {
  CliTool tool = CliTool::ClaudeCode;
  // Only ever from config.toml or the tool's default name (see DriverConfig).
  std::string executable;
  std::uint64_t message_timeout_secs = kDefaultMessageTimeoutSecs;
  bool skip_permissions = true;
  bool emit_caller_trace_headers = true;  // the child learns the agent, session and step ids
  std::optional<McpBridgeConfig> mcp_bridge;  // Claude Code only
};

// Constructs the drivers the factory does not build itself. Implementations
// must be safe to call from several threads at once.
class NativeDriverBuilder {
 public:
  virtual ~NativeDriverBuilder() = default;
  virtual DriverResult anthropic(const HttpDriverInputs& inputs) const = 0;
  virtual DriverResult gemini(const HttpDriverInputs& inputs) const = 0;
  virtual DriverResult chatgpt(const ChatGptInputs& inputs) const = 0;
  virtual DriverResult copilot(const CopilotInputs& inputs) const = 0;
  virtual DriverResult ollama(const OllamaInputs& inputs) const = 0;
  virtual DriverResult vertex_ai(const VertexAiInputs& inputs) const = 0;
  virtual DriverResult bedrock(const BedrockInputs& inputs) const = 0;
  virtual DriverResult command_line(const CliDriverInputs& inputs) const = 0;

  // The builder of this build: the native HTTP drivers (Anthropic, Gemini,
  // Ollama, Vertex AI, Bedrock), the ChatGPT and Copilot session drivers and
  // the command-line drivers are built.
  static const NativeDriverBuilder& unavailable();
};

}  // namespace corvexa::llm
