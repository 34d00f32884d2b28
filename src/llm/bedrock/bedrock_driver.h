#pragma once
// The driver of the AWS Bedrock Converse API: one JSON request per call to a
// model's regional Converse endpoint, authenticated with a Bedrock API key
// as a bearer token. Blocking only: a streamed call replays the blocking
// result as events (the contract's default). Shared and never changed after
// it is built; any number of calls may run at once.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/http/http_client.h"
#include "llm/llm_driver.h"
#include "llm/native_drivers.h"

namespace corvexa::llm::bedrock {

inline constexpr std::string_view kDefaultRegion = "us-east-1";
inline constexpr std::string_view kKeyVariable = "AWS_BEARER_TOKEN_BEDROCK";
// Waits grow by this per attempt; a transient status waits at least its
// Retry-After, which defaults to kDefaultHint.
inline constexpr std::chrono::milliseconds kWaitStep{2000};
inline constexpr std::chrono::milliseconds kDefaultHint{5000};

struct BedrockOptions {
  std::string api_key;
  std::string region = std::string(kDefaultRegion);
  std::uint32_t max_retries = 3;
  bool emit_caller_trace_headers = true;
  std::chrono::milliseconds wait_step = kWaitStep;  // tests shorten it
  // Replaces "https://bedrock-runtime.<region>.amazonaws.com" (tests point it
  // at a loopback server).
  std::optional<std::string> endpoint_root;
};

class BedrockDriver final : public LlmDriver {
 public:
  static std::shared_ptr<BedrockDriver> create(BedrockOptions options);
  ~BedrockDriver() override;

  CompletionResult complete(CompletionRequest request) override;

  // The Converse URL of `model` (inserted as it stands).
  std::string endpoint_url(std::string_view model) const;

 private:
  explicit BedrockDriver(BedrockOptions options);

  BedrockOptions options_;  // the key is wiped on destruction
  std::unique_ptr<const core::http::HttpClient> client_;
};

// The driver the factory settled `inputs` for: the key, or the key variable
// when none was given; the region, or kDefaultRegion. A missing key fails.
DriverResult make_bedrock_driver(const BedrockInputs& inputs);

}  // namespace corvexa::llm::bedrock
