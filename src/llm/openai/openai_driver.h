#pragma once
// The driver for every provider that speaks the OpenAI chat-completions wire
// format: most rows of the provider table, custom endpoints given only by a
// base URL, Azure OpenAI deployments and the brand gateway. One driver is
// shared by every agent on the same connection settings; complete() and
// stream() may run on many threads at once.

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
#include "llm/backoff.h"
#include "llm/driver_config.h"
#include "llm/llm_driver.h"
#include "llm/openai/compat_policy.h"
#include "llm/openai/http_metrics.h"
#include "llm/openai/media_preprocess.h"
#include "llm/openai/rejection_ladder.h"
#include "llm/openai/request_body.h"

namespace corvexa::llm::openai {

// The timeout when neither the request nor the driver sets one.
inline constexpr std::uint64_t kDefaultRequestTimeoutSecs = 300;
// How long a model's rejection of reasoning controls is remembered.
inline constexpr std::chrono::seconds kDefaultReasoningRejectionTtl{600};

// Everything an OpenAIDriver is built from. A plain value; the driver keeps
// its own copy, which never changes afterwards.
struct OpenAIDriverOptions {
  std::string base_url;                  // no trailing "/"; "/chat/completions" is appended
  std::optional<std::string> proxy_url;  // the provider's own proxy; only used to build the client
  std::optional<std::uint64_t> request_timeout_secs;
  std::vector<std::pair<std::string, std::string>> extra_headers;
  std::optional<std::string> url_query;  // appended after "?" (Azure's "api-version=")
  std::chrono::seconds reasoning_rejection_ttl = kDefaultReasoningRejectionTtl;
  std::shared_ptr<const CompatPolicy> policy;  // DefaultCompatPolicy when null
  std::string_view provider_name = "openai";
  std::uint32_t max_retries = kDefaultMaxRetries;
  // The base of the back-off between attempts (tests shorten it).
  std::chrono::milliseconds retry_base_delay = kRetryBaseDelay;
  bool api_key_header = false;  // the key goes in "api-key" rather than "authorization"
  bool emit_caller_trace_headers = true;
  SamplingBackend sampling_backend = SamplingBackend::Standard;

  // The options of a driver for `base_url` (every trailing "/" removed).
  static OpenAIDriverOptions with_proxy_and_timeout(std::string_view base_url,
                                                    const std::optional<std::string>& proxy_url,
                                                    std::optional<std::uint64_t> request_timeout_secs);
  // The options of an Azure OpenAI deployment: the key travels in an
  // "api-key" header and the URL carries "api-version=".
  static OpenAIDriverOptions azure(std::string_view endpoint, std::string_view deployment,
                                   std::string_view api_version, const std::optional<std::string>& proxy_url);
};

class OpenAIDriver final : public LlmDriver {
 public:
  // A driver with `api_key` (may be empty: no authorisation header is sent).
  // An unusable proxy URL is reported once as a warning, and the global proxy
  // settings are used. Attempts are counted in `metrics`, which must outlive
  // the driver.
  static std::shared_ptr<OpenAIDriver> create(std::string api_key, OpenAIDriverOptions options,
                                              HttpCallMetrics& metrics = HttpCallMetrics::process());

  // create() with OpenAIDriverOptions::with_proxy_and_timeout.
  static std::shared_ptr<OpenAIDriver> with_proxy_and_timeout(std::string api_key, std::string_view base_url,
                                                              const std::optional<std::string>& proxy_url,
                                                              std::optional<std::uint64_t> request_timeout_secs);
  // create() with OpenAIDriverOptions::azure.
  static std::shared_ptr<OpenAIDriver> new_azure_with_proxy(std::string api_key, std::string_view endpoint,
                                                            std::string_view deployment, std::string_view api_version,
                                                            const std::optional<std::string>& proxy_url);

  ~OpenAIDriver() override;

  CompletionResult complete(CompletionRequest request) override;
  CompletionResult stream(CompletionRequest request, StreamSender events) override;
  DriverFamily family() const override { return DriverFamily::OpenAI; }

  const OpenAIDriverOptions& options() const { return options_; }
  const std::string& api_key() const { return api_key_; }

  // True when the gateway rejected reasoning controls for `model` less than
  // reasoning_rejection_ttl ago.
  bool reasoning_recently_rejected(const std::string& model) const;
  void record_reasoning_effort_rejected(const std::string& model);

  // One of the two ways a call reads a successful reply (whole or streamed);
  // defined beside the attempt loop.
  class ReplyReader;

 private:
  OpenAIDriver(std::string api_key, OpenAIDriverOptions options, HttpCallMetrics& metrics);

  // Uploads attachments to the provider's file store (Moonshot base URLs
  // only), then inlines image files.
  std::expected<void, LlmError> preprocess_media(CompletionRequest& request);
  std::expected<ChatRequest, LlmError> prepare(const CompletionRequest& request) const;
  core::http::Request http_request(const CompletionRequest& request, const ChatRequest& chat,
                                   std::uint64_t timeout_secs) const;
  std::uint64_t timeout_for(const CompletionRequest& request) const;
  // Sends the request until the reader or the rejection ladder has an answer,
  // waiting between attempts as they ask.
  CompletionResult run_attempts(const CompletionRequest& request, ChatRequest& chat, ReplyReader& reader);

  // Constant after construction.
  std::string api_key_;  // not const only so that the destructor can wipe it
  const OpenAIDriverOptions options_;
  const std::shared_ptr<const CompatPolicy> policy_;
  const std::unique_ptr<const core::http::HttpClient> client_;
  HttpCallMetrics& metrics_;

  // Thread-safe by itself.
  FileUploadCache uploads_;

  // State below is guarded by rejections_mutex_.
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
  DriverFamily family() const override { return DriverFamily::OpenAI; }
  const OpenAIDriver& inner() const { return *inner_; }

 private:
  const std::shared_ptr<OpenAIDriver> inner_;
};

// The label under which a driver's lockouts are shared: a known provider
// named by its base URL ("openai", "groq", "openrouter", ...), else "ostrel"
// for the brand gateway's policy, else "openai-compat".
std::string_view shared_guard_provider(std::string_view base_url, const CompatPolicy& policy);

}  // namespace corvexa::llm::openai
