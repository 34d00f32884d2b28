#pragma once
// A scripted Gemini generate-content API on a loopback port (also the
// Vertex AI endpoint's stand-in): the recording server of FakeOpenAiServer
// with replies in the Gemini shapes. A scripted answer follows the request it
// answers: one JSON reply for ":generateContent", the same reply as
// Server-Sent Events for ":streamGenerateContent". All member functions may
// be called from any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"
#include "support/fake_openai_server.h"

namespace corvexa::testing {

struct FakeGeminiCall {
  std::string name;
  Json args;
};

struct FakeGeminiReply {
  std::string text;
  std::vector<FakeGeminiCall> calls{};
  std::string thought{};  // a thinking part first, when not empty
  std::string finish_reason = "STOP";
  std::uint64_t prompt_tokens = 11;
  std::uint64_t candidates_tokens = 6;
};

class FakeGeminiServer : public FakeOpenAiServer {
 public:
  // "http://127.0.0.1:<port>": the driver appends "/v1beta/models/...".
  std::string root_url() const;

  void enqueue_reply(FakeGeminiReply reply);
  // `status` with {"error":{"code":…,"message":…,"status":…}}.
  void enqueue_error(int status, std::string message, std::string status_text);

  static Json reply_body(const FakeGeminiReply& reply);
  // The reply as two or more "data:" events: text halves, then the calls,
  // then the finish reason with the usage.
  static std::string event_stream(const FakeGeminiReply& reply);
};

}  // namespace corvexa::testing
