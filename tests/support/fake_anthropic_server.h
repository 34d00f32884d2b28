#pragma once
// A scripted Anthropic messages API on a loopback port: the recording server
// of FakeOpenAiServer with replies in the Anthropic shapes. A scripted
// answer follows the request it answers: a JSON message for a blocking call,
// the same reply as Server-Sent Events when the request asked to stream, so
// one script serves both paths. All member functions may be called from any
// thread.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "support/fake_openai_server.h"

namespace corvexa::testing {

struct FakeAnthropicToolUse {
  std::string id;
  std::string name;
  std::string input_json;  // streamed in two fragments
};

// One scripted answer of the model.
struct FakeAnthropicReply {
  std::string text;
  std::vector<FakeAnthropicToolUse> tool_uses{};
  std::optional<std::string> thinking{};  // a signed thinking block first
  std::uint64_t input_tokens = 12;
  std::uint64_t output_tokens = 7;
  std::uint64_t cache_read_tokens = 0;
};

// How a streamed answer goes wrong.
enum class AnthropicStreamFault : std::uint8_t {
  None,
  CutBeforeMessageDelta,  // the body ends after the content, before "message_delta"
  OverloadedEvent,        // an "error" event of type "overloaded_error" after the first text
  CrlfSeparators,         // events separated by "\r\n\r\n"
};

class FakeAnthropicServer : public FakeOpenAiServer {
 public:
  // "http://127.0.0.1:<port>": the driver appends "/v1/messages".
  std::string root_url() const;

  // Answers the next request with `reply`, blocking or streamed as it asks.
  void enqueue_reply(FakeAnthropicReply reply, AnthropicStreamFault fault = AnthropicStreamFault::None);
  // 429 or 529 with an Anthropic error body and, when given, Retry-After.
  void enqueue_limited(int status, std::optional<std::string> retry_after = std::nullopt);
  // `status` with {"type":"error","error":{"type":…,"message":…}}.
  void enqueue_error(int status, std::string type, std::string message);

  // The bodies of the wire.
  static Json message_body(const FakeAnthropicReply& reply);
  static std::string event_stream(const FakeAnthropicReply& reply, AnthropicStreamFault fault);
  static Json error_body(std::string type, std::string message);
};

}  // namespace corvexa::testing
