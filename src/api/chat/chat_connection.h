#pragma once

// The connection of one admitted chat socket: greets the client, keeps the
// connection bounded (frame size, message rate, deferral budget, idle
// timeout, heartbeat), runs one turn at a time while it keeps reading, and
// pushes the list of agents the caller may see whenever it changes.
//
// Threading: the connection is a WsSession of its port. Everything it does
// runs on the socket's I/O thread and never blocks there; a turn (or a
// command) runs on the handler pool's Waiting lane and reports back through
// the port. An idle socket therefore holds no thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "api/chat/chat_kernel.h"
#include "api/chat/chat_turn.h"
#include "api/chat/ws_request.h"
#include "api/server/handler_pool.h"
#include "api/server/websocket_port.h"

namespace corvexa::api::chat {

inline constexpr std::size_t kMaxTextFrameBytes = 65536;
inline constexpr std::size_t kDeferralBudgetBytes = 1048576;

struct ChatLimits {
  std::uint64_t messages_per_minute = 10;
  std::chrono::seconds idle_timeout{1800};
  std::chrono::seconds ping_interval{30};  // 0: no heartbeat
  // How often the agent list is checked for changes.
  std::chrono::milliseconds agents_poll{250};
};

// The limits of the configuration's `rate_limit` section.
ChatLimits chat_limits_of(const types::KernelConfig& config);

// Non-blocking: attaches the connection to `port` and greets the client; the
// connection then lives on the port's I/O thread until the socket ends, and
// frees `guard` when it does. Call it on that thread (WsUpgrade::start).
// Turns run on `pool`; when its Waiting lane is full, the frame is answered
// with an error frame saying so.
void handle_radur_ws(std::shared_ptr<WsPort> port, std::shared_ptr<ChatKernel> kernel, types::RadurId radur,
                     std::string radur_text, ConnectionContext context, WsConnectionGuard guard, ChatLimits limits,
                     std::shared_ptr<HandlerPool> pool);

}  // namespace corvexa::api::chat
