#pragma once
// The driver of Gemini models served by Google Vertex AI: the Gemini wire
// format sent to a project's regional "generateContent" and
// "streamGenerateContent" methods, every attempt authenticated with a bearer
// token from the driver's token manager. Shared by reference counting; calls
// may run concurrently and share only the token manager, whose lock is held
// around token checks and refreshes, never across a model request.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/http/http_client.h"
#include "llm/backoff.h"
#include "llm/llm_driver.h"
#include "llm/native_drivers.h"
#include "llm/vertex/vertex_token.h"

namespace corvexa::llm::vertex {

inline constexpr std::string_view kPlatformHost = "aiplatform.googleapis.com";
inline constexpr std::string_view kModelPrefix = "vertex-ai/";

struct VertexOptions {
  std::string project_id;
  std::string region;
  std::optional<Json> service_account;  // none: tokens from the command-line tool
  std::uint32_t max_retries = 3;
  bool emit_caller_trace_headers = true;
  std::chrono::milliseconds retry_base_delay = kRetryBaseDelay;  // tests shorten it
  // Replaces "https://<host>" in front of the path (tests point it at a
  // loopback server); the token command likewise.
  std::optional<std::string> endpoint_root;
  std::string token_command = "gcloud";
};

class VertexAiDriver final : public LlmDriver {
 public:
  static std::shared_ptr<VertexAiDriver> create(VertexOptions options);

  CompletionResult complete(CompletionRequest request) override;
  CompletionResult stream(CompletionRequest request, StreamSender events) override;
  DriverFamily family() const override { return DriverFamily::Gemini; }

  // The request URL of `model` for a blocking call or a stream.
  std::string endpoint_url(std::string_view model, bool streaming) const;

 private:
  explicit VertexAiDriver(VertexOptions options);
  CompletionResult call(CompletionRequest& request, StreamSender* events);

  const VertexOptions options_;
  const std::unique_ptr<const core::http::HttpClient> client_;
  std::mutex tokens_mutex_;
  TokenManager tokens_;  // guarded by tokens_mutex_
};

std::shared_ptr<LlmDriver> make_vertex_ai_driver(const VertexAiInputs& inputs);

// The Retry-After hint of `headers`, and the wait reported for it: the hint
// in milliseconds, or 1000 × 2^attempt when there is none (saturating).
std::pair<std::chrono::nanoseconds, std::uint64_t> retry_after_signal(const core::http::Headers& headers,
                                                                      std::uint32_t attempt);

}  // namespace corvexa::llm::vertex
