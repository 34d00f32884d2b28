#pragma once
// The driver of the Gemini API's native generate-content protocol, blocking
// and streamed ("alt=sse"). One driver is shared by every agent on the same
// connection settings; it never changes after it is built and may serve any
// number of calls at once.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/http/http_client.h"
#include "llm/backoff.h"
#include "llm/llm_driver.h"
#include "llm/native/native_call.h"
#include "llm/native_drivers.h"

namespace corvexa::llm::gemini {

inline constexpr std::string_view kProviderLabel = "gemini";

using GeminiOptions = native::HttpOptions;

class GeminiDriver final : public LlmDriver {
 public:
  static std::shared_ptr<GeminiDriver> create(GeminiOptions options);
  ~GeminiDriver() override;

  CompletionResult complete(CompletionRequest request) override;
  CompletionResult stream(CompletionRequest request, StreamSender events) override;
  DriverFamily family() const override { return DriverFamily::Gemini; }

 private:
  explicit GeminiDriver(GeminiOptions options);
  std::expected<core::http::ResponseHead, LlmError> send(const CompletionRequest& request, const std::string& body,
                                                         bool streaming,
                                                         const std::function<bool(std::string_view)>& on_chunk) const;

  GeminiOptions options_;  // the key is wiped on destruction
  std::unique_ptr<const core::http::HttpClient> client_;
};

std::shared_ptr<LlmDriver> make_gemini_driver(const HttpDriverInputs& inputs);

}  // namespace corvexa::llm::gemini
