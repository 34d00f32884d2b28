#pragma once

// One upgraded WebSocket as the rest of the API sees it: a thread-safe port
// with no Beast or Asio type in sight. The server (server/http_server.cpp)
// reads frames on the connection's I/O thread. A consumer takes them in one
// of two ways:
// - blocking: on a thread of its own with receive(), writing through the
//   write operations, each of which waits until the frame is on the wire or
//   has failed (the terminal socket);
// - events: a WsSession attached once, whose calls come on the I/O thread
//   and never block, writing through send_async() (the chat socket, so that
//   an idle socket holds no thread at all).
// Both kinds of write go through one queue: a frame never splits another,
// and frames leave in the order they were handed over.
//
// Threading: every member may be called from any thread. receive() has one
// consumer.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/http/message.h"

namespace corvexa::api {

struct WsFrame {
  enum class Kind : std::uint8_t { Text, Binary, Ping, Pong, Close };
  Kind kind = Kind::Text;
  std::string payload;
  std::optional<std::uint16_t> close_code;  // Close only
  std::string close_reason;                 // Close only
};

struct WsReceive {
  enum class Status : std::uint8_t {
    Frame,        // `frame` holds the next frame
    Timeout,      // the deadline passed first
    Interrupted,  // interrupt() was called
    End,          // the peer's side ended without a Close frame
    Error,        // reading failed; `error` says why
  };
  Status status = Status::End;
  WsFrame frame;
  std::string error;
};

// The event-driven consumer of one socket. Every call comes on the socket's
// I/O thread, one at a time, and must not block (hand blocking work to a
// worker and come back with WsPort::post).
class WsSession {
 public:
  virtual ~WsSession() = default;
  // The next frame; pings and pongs included, a Close frame last.
  virtual void on_frame(WsFrame frame) = 0;
  // The socket ended without a Close frame: `status` is End or Error (then
  // `error` says why). Nothing is called after it but posted tasks.
  virtual void on_end(WsReceive::Status status, std::string error) = 0;
  // The deadline last set with WsPort::set_timer has passed.
  virtual void on_timer() = 0;
};

class WsPort {
 public:
  virtual ~WsPort() = default;

  // Event mode: every later frame goes to `session` instead of receive().
  // Called once, from WsUpgrade::start (on the I/O thread). The port keeps
  // the session until the socket has ended.
  virtual void attach(std::shared_ptr<WsSession> session) = 0;
  // Runs `task` on the socket's I/O thread, after what is queued there.
  virtual void post(std::function<void()> task) = 0;
  // The attached session's one timer: on_timer() at `when`, replacing the
  // deadline set before.
  virtual void set_timer(std::chrono::steady_clock::time_point when) = 0;
  // Non-blocking: queues `frame` (Text, Ping, Pong or Close) for writing.
  // False when the socket is dropped, or when the frames still queued would
  // pass the port's bound (a peer that stopped reading); the socket is then
  // dropped.
  virtual bool send_async(WsFrame frame) = 0;
  // Drops the socket once every frame queued before this call is written
  // (or has failed). Non-blocking.
  virtual void drop_when_sent() = 0;

  // Waits for the next frame until `deadline`. A pending interrupt() is
  // consumed by the first receive() that sees it.
  virtual WsReceive receive(std::chrono::steady_clock::time_point deadline) = 0;
  // Wakes the receiver once (now, or at its next receive()).
  virtual void interrupt() = 0;

  // Each waits until the frame is written; the error is the transport's
  // text. A write that cannot finish within the port's write timeout fails
  // and drops the connection, so a peer that stops reading cannot hold a
  // writer (or memory) forever.
  virtual std::expected<void, std::string> write_text(std::string text) = 0;
  virtual std::expected<void, std::string> write_ping(std::string payload) = 0;
  virtual std::expected<void, std::string> write_pong(std::string payload) = 0;
  virtual std::expected<void, std::string> write_close(std::uint16_t code, std::string reason) = 0;

  // Stops using the socket: pending and later operations fail, the
  // connection is closed. Idempotent.
  virtual void drop() = 0;
};

// What an upgrade handler decides for a WebSocket upgrade request.
struct WsUpgrade {
  // Set: the request is refused with this answer.
  std::optional<HttpResponse> refusal;
  // The sub-protocol the 101 answer selects, when any.
  std::optional<std::string> subprotocol;
  // Called once with the open port after the handshake completed, on the
  // socket's I/O thread; never called when the handshake fails (everything
  // it captured is then released). It must not block: it attaches a session
  // or hands the port to a thread of its own.
  std::function<void(std::shared_ptr<WsPort>)> start;
};

// Decides an upgrade request; none: the request is not one this handler
// serves and takes the normal road. Runs on a blocking thread, not on the
// server's I/O threads, so it may wait.
using WsUpgradeHandler = std::function<std::optional<WsUpgrade>(HttpRequest&)>;

}  // namespace corvexa::api
