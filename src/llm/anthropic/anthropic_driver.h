#pragma once
// The driver of the Anthropic messages API, blocking and as Server-Sent
// Events. One driver is shared by every agent on the same connection
// settings; complete() and stream() may run on many threads at once, and the
// driver never changes after it is built.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/http/http_client.h"
#include "llm/backoff.h"
#include "llm/llm_driver.h"
#include "llm/native_drivers.h"
#include "llm/native/native_call.h"

namespace corvexa::llm::anthropic {

// The lockout label every Anthropic call shares.
inline constexpr std::string_view kProviderLabel = "anthropic";
// The error of a stream whose body ended before its closing event: the
// reply was cut off, so it is not passed on as a finished one.
inline constexpr std::string_view kStreamCutOff = "Anthropic stream ended before its final message_delta event";

using AnthropicOptions = native::HttpOptions;

class AnthropicDriver final : public LlmDriver {
 public:
  static std::shared_ptr<AnthropicDriver> create(AnthropicOptions options);
  ~AnthropicDriver() override;

  CompletionResult complete(CompletionRequest request) override;
  CompletionResult stream(CompletionRequest request, StreamSender events) override;
  DriverFamily family() const override { return DriverFamily::Anthropic; }

 private:
  explicit AnthropicDriver(AnthropicOptions options);
  core::http::Request http_request(const CompletionRequest& request, const std::string& body) const;
  std::expected<core::http::ResponseHead, LlmError> send(const CompletionRequest& request, const std::string& body,
                                                         bool streaming,
                                                         const std::function<bool(std::string_view)>& on_chunk) const;

  AnthropicOptions options_;  // constant after construction; the key is wiped on destruction
  std::unique_ptr<const core::http::HttpClient> client_;
};

// The driver the factory settled `inputs` for.
std::shared_ptr<LlmDriver> make_anthropic_driver(const HttpDriverInputs& inputs);

// The provider error code of an error type and status.
std::optional<ApiErrorKind> anthropic_error_code(const std::string* type, std::uint16_t status);

// {"signature", "model"} when the signature is present and not empty.
std::optional<Json> thinking_provider_metadata(const std::string* signature, std::string_view model);

// The call's error for a rejected status and its body.
LlmError anthropic_rejection(int status, std::string body);

// The response of a blocking reply's body, or its Parse error.
CompletionResult convert_anthropic_reply(std::string_view body, std::string_view model);

// The state of one streamed reply: the events cut from the body, the blocks
// they build, and the events sent on. One per call; not for concurrent use.
class AnthropicStream : private native::StreamReader {
 public:
  AnthropicStream(StreamSender& events, std::stop_token stop, std::string model);

  // Takes the next bytes; false stops reading (the consumer is gone, an
  // "error" event arrived, or the call was cancelled).
  bool feed(std::string_view bytes);
  // The call's result once the body ended (or reading stopped).
  CompletionResult finish();

 private:
  struct Block {
    enum class Kind : std::uint8_t { Text, Thinking, ToolUse, Placeholder } kind = Kind::Placeholder;
    std::string text;       // text, thinking text or argument JSON
    std::string signature;  // thinking
    std::string id;         // tool use
    std::string name;       // tool use
  };

  void event(std::string_view type, const Json& data);
  void delta(const Json& data);
  Block* block_at(const Json& data, Block::Kind kind);

  std::string model_;
  std::vector<Block> blocks_;
  TokenUsage usage_;
  StopReason stop_reason_ = StopReason::EndTurn;
  bool finished_ = false;  // message_delta seen
};

}  // namespace corvexa::llm::anthropic
