#pragma once

// The contract every model provider driver and every resilience wrapper
// implements: one completion, answered in one piece or streamed.

#include <cstdint>
#include <expected>
#include <string_view>

#include "core/sync.h"
#include "llm/completion.h"
#include "llm/llm_error.h"
#include "llm/stream_event.h"

namespace corvexa::llm {

// Which protocol family a driver speaks. Wrappers answer Other and do not ask
// their inner drivers.
enum class DriverFamily : std::uint8_t { Anthropic, OpenAI, Gemini, Ollama, Other };

std::string_view name_of(DriverFamily family);

// The sending end of a stream's event channel.
using StreamSender = core::ChannelSender<StreamEvent>;
using StreamReceiver = core::ChannelReceiver<StreamEvent>;

using CompletionResult = std::expected<CompletionResponse, LlmError>;

// A model driver. Drivers are shared (std::shared_ptr) and every operation
// may run concurrently with others on the same driver, each call on the
// caller's thread; a call keeps no state in the driver beyond what the driver
// itself documents. Calls never throw: failures are LlmError values.
class LlmDriver {
 public:
  virtual ~LlmDriver() = default;

  // Answers the request in one piece. Blocks until the provider answered, the
  // call failed, or request.stop fired.
  virtual CompletionResult complete(CompletionRequest request) = 0;

  // Answers the request while sending StreamEvents into `events` as output
  // arrives; sends wait while the channel is full. The sender belongs to the
  // call: it is released when the call returns, so the receiver sees the end
  // of the stream. The default (for drivers without a streaming protocol)
  // calls complete(), then sends one TextDelta with the whole text (none when
  // it is empty) and one ContentComplete; tool calls are not sent as events.
  // A receiver that is gone ends the call with the Http error
  // kStreamReceiverDropped, and the response is discarded.
  virtual CompletionResult stream(CompletionRequest request, StreamSender events);

  // False only for the placeholder driver used while no provider is
  // configured.
  virtual bool is_configured() const { return true; }

  virtual DriverFamily family() const { return DriverFamily::Other; }

  // True for the drivers that run a command-line coding agent.
  virtual bool is_coding_radur() const { return false; }

 protected:
  LlmDriver() = default;
  LlmDriver(const LlmDriver&) = default;
  LlmDriver& operator=(const LlmDriver&) = default;
};

// Sends one event for a driver's stream, waiting for room and honouring the
// request's stop token. Fails with the Http error kStreamReceiverDropped when
// the receiver is gone and kRequestCancelled when the token fired.
std::expected<void, LlmError> send_event(StreamSender& events, StreamEvent event, const std::stop_token& stop);

}  // namespace corvexa::llm
