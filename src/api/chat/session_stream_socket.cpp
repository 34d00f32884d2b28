/*
 * Recognises the path of a session stream and runs such a stream over a WebSocket. One loop on a
 * thread of its own takes in the client's frames, keeps the ping deadline and then waits briefly
 * for the next event, so reading and writing take turns on the port. The attachment and the
 * connection slot are held by the thread's closure.
 */
#include "api/chat/session_stream_socket.h"

#include "api/chat/chat_threads.h"
#include "core/json.h"
#include "core/log.h"

namespace corvexa::api::chat {

namespace {

using Clock = std::chrono::steady_clock;
using Level = core::log::Level;

constexpr std::uint16_t kNormalClose = 1000;

// Takes the client's frames without waiting: false when the socket ended or
// asked to close. Any frame counts as a sign of life.
bool drain_client(WsPort& port, bool& heard) {
  // Loops until nothing is queued, so one call takes a whole burst of frames. A deadline of now
  // makes each receive return at once.
  for (;;) {
    WsReceive received = port.receive(Clock::now());
    switch (received.status) {
      case WsReceive::Status::Timeout:
      case WsReceive::Status::Interrupted: return true;
      case WsReceive::Status::End:
      case WsReceive::Status::Error: return false;
      case WsReceive::Status::Frame: break;
    }
    heard = true;
    if (received.frame.kind == WsFrame::Kind::Close) return false;
    if (received.frame.kind == WsFrame::Kind::Ping && !port.write_pong(received.frame.payload)) return false;
  }
}

}  // namespace

std::optional<std::pair<std::string, std::string>> session_stream_path_ids(std::string_view path) {
  for (const std::string_view mount : {"/api/v1/agents/", "/api/agents/"}) {
    if (!path.starts_with(mount)) continue;
    std::string_view rest = path.substr(mount.size());
    const std::size_t slash = rest.find('/');
    // A slash at position 0 means an empty agent id, as in "/api/agents//sessions/s1/stream".
    if (slash == std::string_view::npos || slash == 0) return std::nullopt;
    const std::string_view radur = rest.substr(0, slash);
    rest.remove_prefix(slash);
    constexpr std::string_view kSessions = "/sessions/";
    constexpr std::string_view kStream = "/stream";
    if (!rest.starts_with(kSessions) || !rest.ends_with(kStream)) return std::nullopt;
    rest.remove_prefix(kSessions.size());
    rest.remove_suffix(kStream.size());
    if (rest.empty() || rest.find('/') != std::string_view::npos) return std::nullopt;
    return std::pair(std::string(radur), std::string(rest));
  }
  return std::nullopt;
}

void run_session_stream_socket(std::shared_ptr<WsPort> port, std::unique_ptr<routes::session::SessionAttachment> attachment,
                               std::chrono::seconds ping_interval, WsConnectionGuard slot) {
  // Shared pointers around the move-only values make the closure below copyable. The guard is
  // captured only to keep the slot for as long as the closure exists.
  std::shared_ptr<routes::session::SessionAttachment> held = std::move(attachment);
  auto guard = std::make_shared<WsConnectionGuard>(std::move(slot));
  spawn_chat_thread([port = std::move(port), held, guard, ping_interval] {
    const bool pings = ping_interval.count() > 0;
    auto ping_due = Clock::now() + ping_interval;
    bool ping_outstanding = false;
    for (;;) {
      bool heard = false;
      if (!drain_client(*port, heard)) break;
      if (heard) {
        ping_outstanding = false;
        ping_due = Clock::now() + ping_interval;
      }
      // With an interval of 30 seconds and silence on both sides, a ping goes out at 30 and the
      // loop ends at 60 if no frame came in between. An interval of zero turns pings off.
      if (pings && Clock::now() >= ping_due) {
        if (ping_outstanding) {
          core::log::event(Level::Info, "session stream WebSocket peer did not answer a ping",
                           {{"interval_secs", ping_interval.count()}});
          break;
        }
        if (!port->write_ping({})) break;
        ping_outstanding = true;
        ping_due = Clock::now() + ping_interval;
      }
      auto event = held->next(routes::session::kAttachPollInterval, {});
      // No event within the poll interval: go round again, so that client frames and the ping
      // deadline get their turn.
      if (!event) continue;
      if (event->name.empty()) break;
      Json frame = std::move(event->payload);
      // Set after the payload is taken over, so the event's name replaces any "type" the payload
      // had.
      frame["type"] = event->name;
      if (!port->write_text(dump_json(frame))) break;
      // A sent event moves the deadline but leaves ping_outstanding alone, because only a frame
      // from the client answers a ping.
      ping_due = Clock::now() + ping_interval;
      if (event->terminal) {
        (void)port->write_close(kNormalClose, {});
        break;
      }
    }
    port->drop();
  });
}

}  // namespace corvexa::api::chat
