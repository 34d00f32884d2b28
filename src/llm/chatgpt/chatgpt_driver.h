#pragma once

// The ChatGPT back end's Responses endpoint as a model, reached with a
// signed-in ChatGPT session token rather than an API key. Every request asks
// for a streamed reply; the blocking call reads the same event stream to its
// end, so both forms give the same reply. A rejected token is renewed once
// through the OAuth refresh grant (CHATGPT_REFRESH_TOKEN, read afresh each
// time), single-flight across the calls of one driver.
//
// The driver is shared; calls run at once. No token reaches an error or a log.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/http/http_client.h"
#include "llm/llm_driver.h"
#include "llm/native_drivers.h"

namespace corvexa::llm::chatgpt {

inline constexpr std::string_view kChatGptDefaultBaseUrl = "https://chatgpt.com/backend-api";
inline constexpr std::string_view kChatGptOAuthTokenUrl = "https://auth.openai.com/oauth/token";
// The public client identifier of the ChatGPT sign-in the session comes from.
inline constexpr std::string_view kChatGptOAuthClientId = "app_EMoamEEZ73f0CkXaXp7hrann";
// A cached token is used only while it has more than this left.
inline constexpr std::chrono::seconds kChatGptTokenMargin{3600};
inline constexpr std::chrono::seconds kChatGptSessionLifetime{604800};
inline constexpr std::chrono::seconds kChatGptRefreshTimeout{15};
inline constexpr std::uint64_t kChatGptDefaultRetryAfterMs = 5000;
// The most function-call slots one reply may announce.
inline constexpr std::size_t kMaxResponsesToolSlots = 256;

class ChatGptDriver final : public LlmDriver {
 public:
  // `token_url` is the OAuth token endpoint (tests point it elsewhere).
  explicit ChatGptDriver(const ChatGptInputs& inputs, std::string token_url = std::string(kChatGptOAuthTokenUrl));
  ~ChatGptDriver() override;

  CompletionResult complete(CompletionRequest request) override;
  CompletionResult stream(CompletionRequest request, StreamSender events) override;
  DriverFamily family() const override { return DriverFamily::OpenAI; }

  // The request body: instructions, the text of each message, no tools.
  static Json build_responses_request(const CompletionRequest& request);

  // Reads a Responses event stream body (chunks in order) into a reply,
  // forwarding events to `events` when given.
  class SseReader;

 private:
  struct Token {
    std::string token;
    std::chrono::steady_clock::time_point expires_at;
  };
  std::optional<std::string> cached_token() const;
  void set_token(Token token);
  void clear_if_matches(const std::string& token);
  std::expected<std::string, LlmError> ensure_token();
  std::expected<std::string, LlmError> refresh_token(const std::stop_token& stop);
  // One POST of the body; `handler` streams a 2xx body. The head, or the
  // error of the exchange; a non-2xx body is read into `error_body`.
  std::expected<core::http::ResponseHead, LlmError> post(const std::string& token, const core::http::Headers& headers,
                                                         const std::string& body, SseReader& reader,
                                                         std::string& error_body, const std::stop_token& stop);
  CompletionResult run(CompletionRequest request, StreamSender* events);

  std::string session_token_;
  std::string base_url_;
  std::string token_url_;
  bool emit_caller_trace_headers_;
  std::unique_ptr<core::http::HttpClient> client_;
  mutable std::mutex cache_mutex_;
  std::optional<Token> cache_;
  std::mutex refresh_mutex_;
};

DriverResult make_chatgpt_driver(const ChatGptInputs& inputs);

}  // namespace corvexa::llm::chatgpt
