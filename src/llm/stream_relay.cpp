#include "llm/stream_relay.h"

#include <atomic>
#include <functional>
#include <thread>

#include "core/log.h"

namespace corvexa::llm {

namespace {

void relay_events(StreamReceiver relay, StreamSender caller, std::atomic<bool>& output_sent,
                  const std::stop_token& stop, std::string_view dropped_message) {
  while (auto event = relay.receive()) {
    if (event->carries_output()) output_sent.store(true);
    if (auto sent = caller.send(std::move(*event), stop); !sent) {
      if (sent.error() == core::SendError::Closed && !dropped_message.empty()) {
        core::log::event(core::log::Level::Debug, dropped_message);
      }
      relay.close();
      return;
    }
  }
}

}  // namespace

RelayedAttempt stream_through_relay(LlmDriver& driver, CompletionRequest request, const StreamSender& caller,
                                    std::string_view dropped_message) {
  auto [relay_tx, relay_rx] = core::bounded_channel<StreamEvent>(kStreamRelayCapacity);
  std::atomic<bool> sent{false};
  const std::stop_token stop = request.stop;
  std::jthread relay(relay_events, std::move(relay_rx), caller, std::ref(sent), std::cref(stop), dropped_message);
  CompletionResult result = driver.stream(std::move(request), std::move(relay_tx));
  // The relay ends once the inner driver has let go of its sender.
  relay.join();
  return {std::move(result), sent.load()};
}

}  // namespace corvexa::llm
