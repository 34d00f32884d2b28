#pragma once
// A scripted Ollama chat API on a loopback port: the recording server of
// FakeOpenAiServer with replies in Ollama's shapes. A scripted answer follows
// the request it answers: one JSON object for a blocking call, the same
// reply as newline-delimited JSON when the request asked to stream. All
// member functions may be called from any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"
#include "support/fake_openai_server.h"

namespace corvexa::testing {

struct FakeOllamaToolCall {
  std::string name;
  Json arguments;  // an object, or a string holding one
};

struct FakeOllamaReply {
  std::string text;
  std::vector<FakeOllamaToolCall> tool_calls{};
  std::string thinking{};
  std::uint64_t prompt_tokens = 9;
  std::uint64_t eval_count = 4;
};

// How a streamed answer goes wrong.
enum class OllamaStreamFault : std::uint8_t {
  None,
  NoDoneLine,       // the body ends after the content, before the "done" line
  NoFinalLineFeed,  // the "done" line lacks its line feed
};

class FakeOllamaServer : public FakeOpenAiServer {
 public:
  // "http://127.0.0.1:<port>": the driver appends "/api/chat".
  std::string root_url() const;

  void enqueue_reply(FakeOllamaReply reply, OllamaStreamFault fault = OllamaStreamFault::None);

  static Json chat_body(const FakeOllamaReply& reply);
  static std::string ndjson(const FakeOllamaReply& reply, OllamaStreamFault fault);
};

}  // namespace corvexa::testing
