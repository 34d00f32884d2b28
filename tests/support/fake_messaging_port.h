#pragma once

// A stand-in for the kernel's messaging port: records every send (agent,
// text, options) and answers what the test scripted, with no kernel behind
// it. A streamed send answers a turn whose events are the scripted ones and
// whose result is already set. Header-only, for suites that link the kernel
// layer. Safe to call from several threads; read the records once the calls
// have returned.

#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/sync.h"
#include "kernel/api/messaging_port.h"

namespace corvexa::testing {

class FakeMessagingPort final : public kernel::MessagingPort {
 public:
  struct Sent {
    types::RadurId radur;
    std::string message;
    kernel::SendOptions options;
    bool streamed = false;
  };

  kernel::SendResult send(const types::RadurId& radur, std::string message,
                          const kernel::SendOptions& options) override {
    std::lock_guard lock(mutex_);
    sent_.push_back({radur, std::move(message), options, false});
    return answer();
  }

  kernel::StreamingResult send_streaming(const types::RadurId& radur, std::string message,
                                         const kernel::SendOptions& options) override {
    std::lock_guard lock(mutex_);
    sent_.push_back({radur, std::move(message), options, true});
    kernel::SendResult result = answer();
    if (!result && refuse_streams) return std::unexpected(std::move(result.error()));
    auto [tx, rx] = core::bounded_channel<llm::StreamEvent>(events.size() + 1);
    for (const auto& event : events) (void)tx.send(event);
    tx.reset();
    std::promise<kernel::SendResult> promise;
    promise.set_value(std::move(result));
    return kernel::StreamingTurn{std::move(rx), promise.get_future().share(), types::SessionId::random(), "turn"};
  }

  std::vector<Sent> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

  // The reply text every send answers with, unless `failure` is set, and
  // how its turn ended.
  std::string reply = "ok";
  kernel::TurnStatus status = kernel::TurnStatus::Completed;
  // Set: every send fails with the error it makes (a streamed send before
  // its turn starts when `refuse_streams`, else as the turn's result).
  std::function<kernel::KernelError()> failure;
  bool refuse_streams = true;
  // The events of every streamed turn.
  std::vector<llm::StreamEvent> events;

 private:
  kernel::SendResult answer() const {
    if (failure) return std::unexpected(failure());
    kernel::TurnOutcome outcome;
    outcome.status = status;
    outcome.result.response = reply;
    return outcome;
  }

  mutable std::mutex mutex_;
  std::vector<Sent> sent_;
};

}  // namespace corvexa::testing
