#pragma once

// GitHub Copilot as a model: the GitHub token is exchanged at the GitHub API
// for a short-lived Copilot token, which names the endpoint to use; every
// completion then goes to an OpenAI-compatible driver built for that token
// and endpoint with the headers the Copilot API expects. The token and the
// inner driver are cached and renewed only when needed.
//
// The driver is shared; calls run at once. No token reaches an error or a log.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "llm/llm_driver.h"
#include "llm/native_drivers.h"

namespace corvexa::llm::copilot {

inline constexpr std::string_view kGitHubApiBaseUrl = "https://api.github.com";
inline constexpr std::string_view kCopilotDefaultBaseUrl = "https://api.githubcopilot.com";
// A cached Copilot token is used only while it has more than this left.
inline constexpr std::chrono::seconds kCopilotTokenMargin{300};
inline constexpr std::chrono::seconds kCopilotMinimumLifetime{60};
inline constexpr std::chrono::seconds kCopilotExchangeTimeout{10};

// The endpoint a Copilot token names in its "proxy-ep=" segment (the last one
// wins); none without one.
std::optional<std::string> copilot_token_endpoint(std::string_view token);

class CopilotDriver final : public LlmDriver {
 public:
  // `github_api` and `default_base_url` are the two hosts (tests point them
  // at a local server).
  explicit CopilotDriver(const CopilotInputs& inputs, std::string github_api = std::string(kGitHubApiBaseUrl),
                         std::string default_base_url = std::string(kCopilotDefaultBaseUrl));
  ~CopilotDriver() override;

  CompletionResult complete(CompletionRequest request) override;
  CompletionResult stream(CompletionRequest request, StreamSender events) override;
  DriverFamily family() const override { return DriverFamily::OpenAI; }

 private:
  struct Token {
    std::string token;
    std::string base_url;
    std::chrono::steady_clock::time_point expires_at;
  };
  struct Exchanged {
    std::string token;
    std::chrono::seconds lifetime;
    std::string endpoint;
  };
  std::expected<Exchanged, std::string> exchange(const std::stop_token& stop) const;
  std::expected<Token, LlmError> ensure_token(const std::stop_token& stop);
  std::shared_ptr<LlmDriver> inner_driver(const Token& token);

  std::string github_token_;
  std::string github_api_;
  std::string default_base_url_;
  bool emit_caller_trace_headers_;
  std::mutex token_mutex_;
  std::optional<Token> token_;
  std::mutex inner_mutex_;
  std::optional<std::pair<Token, std::shared_ptr<LlmDriver>>> inner_;
};

DriverResult make_copilot_driver(const CopilotInputs& inputs);

}  // namespace corvexa::llm::copilot
