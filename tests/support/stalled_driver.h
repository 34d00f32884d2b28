#pragma once

// A test double of a model driver that never answers: its call ends only
// when the request's stop token fires (or after ten seconds), with the
// cancellation error. For time limits and cancellation.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "llm/llm_driver.h"

namespace corvexa::testing {

class StalledDriver : public llm::LlmDriver {
 public:
  llm::CompletionResult complete(llm::CompletionRequest request) override {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait_for(lock, request.stop, std::chrono::seconds(10), [] { return false; });
    return std::unexpected(llm::LlmError::http(std::string(llm::kRequestCancelled)));
  }
};

}  // namespace corvexa::testing
