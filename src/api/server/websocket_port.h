#pragma once

// One upgraded WebSocket as the rest of the API sees it: a blocking,
// thread-safe port with no Beast or Asio type in sight. The server
// (server/http_server.cpp) reads frames on the connection's context and
// queues them here; a consumer on its own thread takes them with receive()
// and writes through the write operations, each of which waits until the
// frame is on the wire or has failed.
//
// Threading: every member may be called from any thread. Writes must not
// overlap (one frame at a time): callers serialise them themselves (the chat
// socket through its sender mutex). receive() has one consumer.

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

class WsPort {
 public:
  virtual ~WsPort() = default;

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
  // Called once with the open port after the handshake completed; never
  // called when the handshake fails (everything it captured is then
  // released). It must not block: it hands the port to a thread of its own.
  std::function<void(std::shared_ptr<WsPort>)> start;
};

// Decides an upgrade request; none: the request is not one this handler
// serves and takes the normal road. Runs on a blocking thread, not on the
// server's I/O threads, so it may wait.
using WsUpgradeHandler = std::function<std::optional<WsUpgrade>(HttpRequest&)>;

}  // namespace corvexa::api
