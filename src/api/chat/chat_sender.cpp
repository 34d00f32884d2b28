/*
 * Writes JSON and close frames to one socket, each write made under the sender's mutex.
 */
#include "api/chat/chat_sender.h"

#include "core/log.h"

namespace corvexa::api::chat {

std::expected<void, std::string> send_json(ChatSender& sender, const Json& frame) {
  // Serialised before the lock is taken, so other writers wait only for the write itself.
  std::string text = dump_json(frame);
  std::lock_guard lock(sender.mutex);
  return sender.port->write_text(std::move(text));
}

bool send_json_or_close(ChatSender& sender, const Json& frame) {
  auto sent = send_json(sender, frame);
  if (sent) return false;
  core::log::event(core::log::Level::Warn, "WebSocket send_json failed; closing connection", {{"error", sent.error()}});
  // send_json has released the mutex by now; taking it twice on one thread would deadlock.
  close_ws_server_error(sender, kServerSendFailed);
  return true;
}

void close_ws_server_error(ChatSender& sender, std::string_view reason) {
  std::lock_guard lock(sender.mutex);
  (void)sender.port->write_close(kCloseServerError, std::string(reason));
}

}  // namespace corvexa::api::chat
