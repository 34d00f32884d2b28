#pragma once
// The Gemini generate-content wire format, shared by the Gemini and the
// Vertex AI drivers: the request body built from a CompletionRequest, the
// reply converted into a CompletionResponse, the text of an error body, and
// the reader of a streamed ("alt=sse") reply. Pure apart from log lines; any
// thread, one reply each.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "llm/completion.h"
#include "llm/llm_driver.h"
#include "llm/native/native_call.h"

namespace corvexa::llm::gemini {

inline constexpr std::string_view kHtmlErrorPage =
    "Google API returned an HTML error page \u2014 check your API key and model name";
inline constexpr std::string_view kNoCandidates = "No candidates in Gemini response";

// The body of one generate-content call; `provider` names the dropped
// sampling parameters in the log.
Json build_request_from(std::string_view provider, const CompletionRequest& request);

// The response of a parsed reply, or its Parse error.
CompletionResult convert_response(const Json& reply);

// The reply text read with the bounded reader and converted.
CompletionResult convert_reply_text(std::string_view body);

// One message text of an error body.
std::string parse_gemini_error(std::string_view body);

// The error of a rejected status other than a retried limit.
LlmError gemini_rejection(int status, std::string_view body);

// The state of one streamed reply. One per call; not for concurrent use.
class GeminiStream : private native::StreamReader {
 public:
  GeminiStream(StreamSender& events, std::stop_token stop);
  bool feed(std::string_view bytes);
  CompletionResult finish();

 private:
  struct Call {
    std::string id;
    std::string name;
    Json args;
    std::optional<std::string> signature;
  };
  void chunk(const Json& reply);

  std::string text_;
  std::string thinking_;
  std::optional<std::string> text_signature_;
  std::optional<std::string> thinking_signature_;
  std::vector<Call> calls_;
  std::optional<std::string> finish_reason_;
  TokenUsage usage_;
};

}  // namespace corvexa::llm::gemini
