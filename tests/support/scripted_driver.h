#pragma once

// A test double of a model driver: each call plays the next scripted attempt
// (events to stream, then a result; the last attempt repeats) and records the
// request it was given.

#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "llm/llm_driver.h"

namespace corvexa::testing {

using llm::CompletionRequest;
using llm::CompletionResponse;
using llm::CompletionResult;
using llm::DriverFamily;
using llm::kStreamReceiverDropped;
using llm::LlmDriver;
using llm::LlmError;
using llm::StreamEvent;
using llm::StreamSender;

struct Attempt {
  std::vector<StreamEvent> events;
  CompletionResult result;
};

inline CompletionResponse answer(std::string text, std::optional<std::string> provider = std::nullopt) {
  CompletionResponse r;
  r.content.push_back(types::ContentBlock::Text{std::move(text), std::nullopt});
  r.provider = std::move(provider);
  return r;
}

inline Attempt ok(std::string text) { return {{}, answer(std::move(text))}; }
inline Attempt fail(LlmError error) { return {{}, std::unexpected(std::move(error))}; }

class ScriptedDriver : public LlmDriver {
 public:
  explicit ScriptedDriver(std::vector<Attempt> attempts, DriverFamily family = DriverFamily::Other)
      : attempts_(std::move(attempts)), family_(family) {}

  CompletionResult complete(CompletionRequest request) override { return next(std::move(request)).result; }

  CompletionResult stream(CompletionRequest request, StreamSender events) override {
    Attempt attempt = next(std::move(request));
    for (auto& event : attempt.events) {
      if (!events.send(std::move(event))) {
        std::lock_guard lock(mutex_);
        ++failed_sends_;
        return std::unexpected(LlmError::http(std::string(kStreamReceiverDropped)));
      }
    }
    return attempt.result;
  }

  DriverFamily family() const override { return family_; }

  std::vector<CompletionRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t calls() const { return requests().size(); }
  int failed_sends() const {
    std::lock_guard lock(mutex_);
    return failed_sends_;
  }

 private:
  Attempt next(CompletionRequest request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    const std::size_t i = std::min(requests_.size() - 1, attempts_.size() - 1);
    return attempts_[i];
  }

  mutable std::mutex mutex_;
  std::vector<Attempt> attempts_;
  DriverFamily family_;
  std::vector<CompletionRequest> requests_;
  int failed_sends_ = 0;
};

// Runs a stream call on a worker thread while this thread reads the events
// through a channel of one slot; answers the result and every event.
inline std::pair<CompletionResult, std::vector<StreamEvent>> stream_through(LlmDriver& driver,
                                                                            CompletionRequest request) {
  auto [tx, rx] = core::bounded_channel<StreamEvent>(1);
  CompletionResult result;
  std::jthread worker([&driver, &result, &request, tx = std::move(tx)]() mutable {
    result = driver.stream(std::move(request), std::move(tx));
  });
  std::vector<StreamEvent> events;
  while (auto e = rx.receive()) events.push_back(std::move(*e));
  worker.join();
  return {std::move(result), std::move(events)};
}

}  // namespace corvexa::testing
