#pragma once

// The stream forwarder of one chat turn: drains the turn's events and writes
// them to the socket. Text deltas are batched into "text_delta" frames,
// flushed when the batch reaches `debounce_chars` bytes or `debounce` after
// its first delta, and always before any other frame, so text and tool
// frames keep their order. Runs on a thread of its own; ends when the event
// stream ends (after a last flush) or at the first failed send.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "api/chat/chat_sender.h"
#include "llm/llm_driver.h"

namespace corvexa::api::chat {

struct ForwarderSettings {
  std::uint64_t debounce_chars = 200;
  std::chrono::milliseconds debounce{100};
  bool show_thinking = true;
};

// Sends the buffer as one "text_delta" frame when it is not empty and
// empties it whatever the outcome; true when the send failed.
bool flush_text_buffer(ChatSender& sender, std::string& buffer);

// Forwards until the stream ends or a send fails. Sets `typing_stopped` when
// it sent the turn's typing-stop frame. Reads `verbose` anew for each event.
void run_stream_forwarder(llm::StreamReceiver events, const std::shared_ptr<std::atomic<std::uint8_t>>& verbose,
                          const SharedSender& sender, const std::shared_ptr<std::atomic<bool>>& typing_stopped,
                          ForwarderSettings settings);

}  // namespace corvexa::api::chat
