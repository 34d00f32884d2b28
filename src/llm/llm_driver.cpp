/*
 * Supplies the family names, a sender that turns channel failures into LlmError values, and a
 * fallback stream() that answers through complete() and then replays the result as events.
 */
#include "llm/llm_driver.h"

#include <array>
#include <string>
#include <utility>

namespace corvexa::llm {

namespace {

// Indexed by enum value, so the order must follow DriverFamily; at() throws for a value beyond the
// last name.
constexpr std::array<std::string_view, 5> kFamilyNames = {"Anthropic", "OpenAi", "Gemini", "Ollama", "Other"};

}  // namespace

std::string_view name_of(DriverFamily family) { return kFamilyNames.at(static_cast<std::size_t>(family)); }

std::expected<void, LlmError> send_event(StreamSender& events, StreamEvent event, const std::stop_token& stop) {
  auto sent = events.send(std::move(event), stop);
  if (sent) return {};
  if (sent.error() == core::SendError::Stopped) return std::unexpected(LlmError::http(std::string(kRequestCancelled)));
  return std::unexpected(LlmError::http(std::string(kStreamReceiverDropped)));
}

CompletionResult LlmDriver::stream(CompletionRequest request, StreamSender events) {
  // Copied first, because the request is moved into complete() while the sends below still need
  // its token.
  const std::stop_token stop = request.stop;
  CompletionResult response = complete(std::move(request));
  if (!response) return response;
  if (std::string text = response->text(); !text.empty()) {
    if (auto sent = send_event(events, StreamEvent::TextDelta{std::move(text)}, stop); !sent) {
      return std::unexpected(std::move(sent.error()));
    }
  }
  auto done = send_event(events, StreamEvent::ContentComplete{response->stop_reason, response->usage}, stop);
  if (!done) return std::unexpected(std::move(done.error()));
  return response;
}

}  // namespace corvexa::llm
