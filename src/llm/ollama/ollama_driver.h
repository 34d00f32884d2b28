#pragma once
// The driver of Ollama's native chat API ("/api/chat"), blocking and as
// newline-delimited JSON. The driver never changes after it is built, sends
// each request once (a local server needs no retry budget), and may serve
// any number of calls at once.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/http/http_client.h"
#include "core/json.h"
#include "llm/llm_driver.h"
#include "llm/native_drivers.h"
#include "llm/native/native_call.h"

namespace corvexa::llm::ollama {

inline constexpr std::string_view kChatPath = "/api/chat";
inline constexpr std::string_view kToolCallIdPrefix = "ollama-call-";
inline constexpr std::string_view kNoMessages =
    "Cannot send request with no messages \u2014 this usually means aggressive history trimming emptied the "
    "conversation";
// The error of a stream whose body ended before its "done" line: the reply
// was cut off, so it is not passed on as a finished one.
inline constexpr std::string_view kStreamCutOff = "Ollama stream ended before its final \"done\" line";

struct OllamaOptions {
  std::string api_key;   // empty: no authorization header
  std::string base_url;  // already cleaned of a trailing "/" and a bare "/v1"
  std::optional<std::string> proxy_url;
  std::optional<std::uint64_t> timeout_secs;
  bool emit_caller_trace_headers = true;
};

class OllamaDriver final : public LlmDriver {
 public:
  static std::shared_ptr<OllamaDriver> create(OllamaOptions options);
  ~OllamaDriver() override;

  CompletionResult complete(CompletionRequest request) override;
  CompletionResult stream(CompletionRequest request, StreamSender events) override;
  DriverFamily family() const override { return DriverFamily::Ollama; }

 private:
  explicit OllamaDriver(OllamaOptions options);
  core::http::Request http_request(const CompletionRequest& request, const Json& body) const;
  std::expected<core::http::ResponseHead, LlmError> send(const CompletionRequest& request, bool streaming,
                                                         const std::function<bool(std::string_view)>& on_chunk) const;

  OllamaOptions options_;  // the key is wiped on destruction
  std::unique_ptr<const core::http::HttpClient> client_;
};

std::shared_ptr<LlmDriver> make_ollama_driver(const OllamaInputs& inputs);

// The chat body of a request ("stream" left to the caller; the extra
// parameters merged in), or the error of a conversation with no message.
std::expected<Json, LlmError> build_ollama_request(const CompletionRequest& request);

// A tool call's "arguments" as an object.
Json coerce_tool_args(const Json& arguments);

// The error of a rejected status and its body.
LlmError map_http_error(std::uint16_t status, std::string_view body);

// The stop reason of a "done_reason".
StopReason map_done_reason(const std::string* reason, bool has_tool_calls);

// The state of one streamed reply. One per call; not for concurrent use.
class OllamaStream : private native::StreamReader {
 public:
  OllamaStream(StreamSender& events, std::stop_token stop);
  // Takes the next bytes; false stops reading.
  bool feed(std::string_view bytes);
  // The call's result once the body ended or reading stopped.
  CompletionResult finish();

 private:
  void line(std::string_view text);

  std::string text_;
  std::string thinking_;
  Json tool_calls_ = Json::array();
  std::optional<std::string> done_reason_;
  TokenUsage usage_;
  std::uint32_t chunks_ = 0;
  bool done_ = false;
};

}  // namespace corvexa::llm::ollama
