#pragma once

// The write half of one chat socket, shared by the connection loop, the
// turn, its stream forwarder and the compaction task. One frame is written
// at a time, in the order the mutex is granted; a frame never splits
// another.
//
// Threading: safe from any thread. `mutex` guards every write to `port`.

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "api/server/websocket_port.h"
#include "core/json.h"

namespace corvexa::api::chat {

inline constexpr std::uint16_t kCloseServerError = 1011;
inline constexpr std::uint16_t kCloseTooBig = 1009;
inline constexpr std::string_view kServerSendFailed = "server send failed";

struct ChatSender {
  explicit ChatSender(std::shared_ptr<WsPort> p) : port(std::move(p)) {}
  const std::shared_ptr<WsPort> port;
  std::mutex mutex;
};

using SharedSender = std::shared_ptr<ChatSender>;

// Writes `frame` as one compact JSON text frame, waiting for the mutex.
std::expected<void, std::string> send_json(ChatSender& sender, const Json& frame);
// As send_json; on failure logs it, closes with 1011 "server send failed"
// and answers true: the connection is closing.
bool send_json_or_close(ChatSender& sender, const Json& frame);
// Writes a Close frame 1011 with `reason`; a failed write is ignored.
void close_ws_server_error(ChatSender& sender, std::string_view reason);

}  // namespace corvexa::api::chat
