#pragma once
// The driver for every provider that speaks the OpenAI chat-completions wire
// format: most rows of the provider table, custom endpoints given only by a
// base URL, Azure OpenAI deployments and the brand gateway. One driver is
// shared by every agent on the same connection settings; complete() and
// stream() may run on many threads at once. The fields are set when the driver
// is built (the factory adjusts a few right after construction) and never
// change afterwards; only the reasoning-rejection memory is written by calls.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/http/http_client.h"
#include "llm/llm_driver.h"
#include "llm/openai/compat_policy.h"
#include "llm/openai/rejection_ladder.h"
#include "llm/openai/request_body.h"

namespace corvexa::llm {

// Process-wide counters of chat-completions sends and of transport failures,
// shared by the blocking and the streamed path; they only grow.
extern std::atomic<std::uint64_t> LLM_HTTP_TOTAL;
extern std::atomic<std::uint64_t> LLM_HTTP_FAIL;

// The timeout when neither the request nor the driver sets one.
inline constexpr std::uint64_t kDefaultRequestTimeoutSecs = 300;

class OpenAIDriver final : public LlmDriver {
 public:
  // A driver for `base_url` (trailing "/" removed) with `api_key` (may be
  // empty: no authorisation header is sent). An unusable `proxy_url` is
  // reported once as a warning, and the global proxy settings are used.
  static std::shared_ptr<OpenAIDriver> with_proxy_and_timeout(std::string api_key, std::string_view base_url,
                                                              const std::optional<std::string>& proxy_url,
                                                              std::optional<std::uint64_t> request_timeout_secs);

  // An Azure OpenAI deployment: the key travels in an "api-key" header and the
  // URL carries "api-version=".
  static std::shared_ptr<OpenAIDriver> new_azure_with_proxy(std::string api_key, std::string_view endpoint,
                                                            std::string_view deployment, std::string_view api_version,
                                                            const std::optional<std::string>& proxy_url);

  ~OpenAIDriver() override;

  CompletionResult complete(CompletionRequest request) override;
  CompletionResult stream(CompletionRequest request, StreamSender events) override;
  DriverFamily family() const override { return DriverFamily::OpenAi; }

  // Set when the driver is built; read-only afterwards.
  std::string base_url;
  std::optional<std::uint64_t> request_timeout_secs;
  std::vector<std::pair<std::string, std::string>> extra_headers;
  std::optional<std::string> url_query;
  std::chrono::seconds reasoning_rejection_ttl{600};
  std::unique_ptr<CompatPolicy> policy = std::make_unique<DefaultCompatPolicy>();
  std::string_view provider_name = "openai";
  std::uint32_t max_retries = 3;
  bool api_key_header = false;
  bool emit_caller_trace_headers = true;
  SamplingBackend sampling_backend = SamplingBackend::Standard;

  // True when the gateway rejected reasoning controls for `model` less than
  // reasoning_rejection_ttl ago.
  bool reasoning_recently_rejected(const std::string& model) const;
  void record_reasoning_effort_rejected(const std::string& model);

  const std::string& api_key() const { return api_key_; }

 private:
  OpenAIDriver(std::string api_key, std::shared_ptr<core::http::HttpClient> client);
  static std::shared_ptr<core::http::HttpClient> make_client(const std::optional<std::string>& proxy_url);

  std::expected<OaiRequest, LlmError> prepare(const CompletionRequest& request) const;
  core::http::Request http_request(const CompletionRequest& request, const OaiRequest& chat,
                                   std::uint64_t timeout_secs) const;
  std::uint64_t timeout_for(const CompletionRequest& request) const;
  LadderOutcome ladder(const Rejection& rejection, OaiRequest& chat, std::uint32_t attempt, bool streaming,
                       bool& tools_dropped);

  std::string api_key_;  // wiped when the driver is dropped
  std::shared_ptr<core::http::HttpClient> client_;
  mutable std::mutex rejections_mutex_;
  std::map<std::string, std::chrono::steady_clock::time_point> reasoning_rejections_;
};

// The brand gateway: an OpenAIDriver with OstrelPolicy and provider name
// "ostrel"; calls are handed on unchanged.
class OstrelDriver final : public LlmDriver {
 public:
  explicit OstrelDriver(std::shared_ptr<OpenAIDriver> inner) : inner_(std::move(inner)) {}
  CompletionResult complete(CompletionRequest request) override { return inner_->complete(std::move(request)); }
  CompletionResult stream(CompletionRequest request, StreamSender events) override {
    return inner_->stream(std::move(request), std::move(events));
  }
  DriverFamily family() const override { return DriverFamily::OpenAi; }
  const OpenAIDriver& inner() const { return *inner_; }

 private:
  std::shared_ptr<OpenAIDriver> inner_;
};

// Stop reason of a chat-completions "finish_reason" (exact match); `fallback`
// for an absent or unknown one.
StopReason map_oai_finish_reason(const std::optional<std::string>& finish_reason, StopReason fallback);

// The URL with any user name and password replaced by "***", for logs.
std::string mask_proxy_url(std::string_view url);

}  // namespace corvexa::llm
