/*
 * Turns the event stream of one chat turn into frames for the socket. Text collects in a buffer
 * with a deadline, and other events first push that buffer out and then go through
 * map_stream_event. Each send reports failure as true, which ends the forwarder at once.
 */
#include "api/chat/stream_forwarder.h"

#include <optional>

#include "api/chat/stream_frames.h"

namespace corvexa::api::chat {

bool flush_text_buffer(ChatSender& sender, std::string& buffer) {
  if (buffer.empty()) return false;
  const Json frame{{"type", "text_delta"}, {"content", std::move(buffer)}};
  // A moved-from string has no guaranteed content, so it is cleared explicitly before the next
  // delta is appended.
  buffer.clear();
  return send_json_or_close(sender, frame);
}

void run_stream_forwarder(llm::StreamReceiver events, const std::shared_ptr<std::atomic<std::uint8_t>>& verbose,
                          const SharedSender& sender, const std::shared_ptr<std::atomic<bool>>& typing_stopped,
                          ForwarderSettings settings) {
  using Clock = std::chrono::steady_clock;
  std::string buffer;
  std::optional<Clock::time_point> flush_at;  // none: no flush pending
  for (;;) {
    std::optional<llm::StreamEvent> event;
    if (flush_at) {
      const auto now = Clock::now();
      // Once the deadline has passed, events already queued are still taken first, and the flush
      // follows when the queue is empty.
      event = *flush_at > now ? events.receive_for(*flush_at - now) : events.try_receive();
      if (!event) {
        if (events.finished()) break;
        if (Clock::now() < *flush_at) continue;
        flush_at.reset();
        if (flush_text_buffer(*sender, buffer)) return;
        continue;
      }
    } else {
      event = events.receive();
      if (!event) break;
    }
    if (const auto* delta = event->get_if<llm::StreamEvent::TextDelta>()) {
      buffer += delta->text;
      // Deltas of 150 and 60 bytes with a limit of 200 go out as one frame of 210: the first sets
      // the deadline, the second triggers the flush.
      if (buffer.size() >= settings.debounce_chars) {
        flush_at.reset();
        if (flush_text_buffer(*sender, buffer)) return;
      } else if (!flush_at) {
        flush_at = Clock::now() + settings.debounce;
      }
      continue;
    }
    flush_at.reset();
    if (flush_text_buffer(*sender, buffer)) return;
    if (const auto* start = event->get_if<llm::StreamEvent::ToolUseStart>()) {
      if (send_json_or_close(*sender, Json{{"type", "typing"}, {"state", "tool"}, {"tool", start->name}})) return;
    }
    auto frame = map_stream_event(*event, verbose_level_of(verbose->load()), settings.show_thinking);
    if (!frame) continue;
    if (const auto* phase = event->get_if<llm::StreamEvent::PhaseChange>(); phase && phase->phase == "response_complete") {
      typing_stopped->store(true);
    }
    if (send_json_or_close(*sender, *frame)) return;
  }
  (void)flush_text_buffer(*sender, buffer);
}

}  // namespace corvexa::api::chat
