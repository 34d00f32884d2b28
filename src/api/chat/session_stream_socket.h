#pragma once

// The WebSocket form of the live session stream
// ("/api/agents/{id}/sessions/{session_id}/stream" upgraded): each event of
// the attachment goes out as one JSON text frame carrying its name as
// "type"; a terminal event is followed by a Close frame. The socket is
// pinged after every interval of silence and dropped when a second interval
// passes without any frame from the client.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/chat/ws_request.h"
#include "api/routes/session/session_stream_routes.h"
#include "api/server/websocket_port.h"

namespace corvexa::api::chat {

// The agent and session id texts of a session stream path (under "/api" or
// "/api/v1"); nothing for any other path.
std::optional<std::pair<std::string, std::string>> session_stream_path_ids(std::string_view path);

// Runs the attachment on `port` on a counted thread of its own, holding
// `slot` until it ends.
void run_session_stream_socket(std::shared_ptr<WsPort> port, std::unique_ptr<routes::session::SessionAttachment> attachment,
                               std::chrono::seconds ping_interval, WsConnectionGuard slot);

}  // namespace corvexa::api::chat
