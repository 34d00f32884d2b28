#pragma once

// The HTTP/1.1 server: Beast and Asio with one C++20 coroutine per
// connection, on one single-threaded io_context per I/O thread (connections
// are dealt out in turn). The thread that accepts connections serves none of
// them. An I/O thread only reads, writes and dispatches: it reads each
// request (the body up to the largest limit any route accepts), hands it as
// a plain HttpRequest to a worker of the handler pool (server/
// handler_pool.h) on the lane the request's route names, and writes the
// answer when the worker is done. A lane that is full answers 503 with
// Retry-After at once. Keep-alive connections are served until the client
// closes, an idle timeout passes, or the server stops; a request head must
// be complete within the header timeout. Connections beyond the cap are
// closed at once, except the owner's own loopback ones, which have a
// reserve above it. Stopping is graceful: the listener closes at once, open
// connections finish the request in hand and close, idle ones close at once.
// run() and stop() may be called from different threads.
//
// A WebSocket upgrade request is first offered to the upgrade handler (when
// one is set, on a quick worker): it may refuse it, accept it (the server
// completes the handshake and hands the open socket over as a WsPort that
// lives on the connection's I/O thread), or leave it to the normal road.
// Open sockets are dropped when the server stops; the connection threads
// then run on until every socket's last user has let it go (a chat turn
// ending on a worker), for a bounded grace.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "api/http/message.h"
#include "api/server/handler_pool.h"
#include "api/server/websocket_port.h"

namespace corvexa::api {

// A request head must be complete this long after its first byte (or after
// a new connection was accepted).
inline constexpr std::size_t kHeaderTimeoutSecs = 10;
// Connections above the cap the owner may still open.
inline constexpr std::size_t kOwnerConnectionReserve = 32;
// Descriptors kept out of the connection cap for the rest of the daemon
// (database, logs, provider calls, child processes, the owner's reserve).
inline constexpr std::size_t kDescriptorsKeptForDaemon = 256;
// The most connections served at once however high the descriptor limit.
inline constexpr std::size_t kMaxConnectionsCeiling = 16384;

struct HttpServerOptions {
  // Names the peer of every loopback connection once, when it is accepted,
  // from the kernel's socket table (server/peer_lookup.h); each request of
  // the connection carries the answer as its peer_credential. Off: requests
  // carry an empty one, which the owner rule never admits.
  bool look_up_peer_owner = true;
  // Asked during that lookup for a socket of this process's own user: is it
  // held by a process an agent's tool started? Not set: never.
  std::function<bool(std::uint64_t socket_inode)> held_by_tool_child;
  std::size_t max_body_bytes = 10485760;   // larger bodies are not read (the request is marked TooLarge)
  std::size_t max_header_bytes = 65536;    // a larger header block ends the connection
  std::size_t idle_timeout_secs = 60;      // between requests on a keep-alive connection
  std::size_t header_timeout_secs = kHeaderTimeoutSecs;  // a new connection's first head, or a head once begun
  std::size_t read_timeout_secs = 60;      // for one request's body
  std::size_t threads = 0;                 // I/O contexts and threads; 0: one per processor core
  // Connections served at once; 0: from the process's descriptor limit
  // (connection_cap_for_descriptors). Above it only connections of the
  // owner (this process's own user on loopback, not a tool's child) are
  // served, up to `owner_reserve` more.
  std::size_t max_connections = 0;
  std::size_t owner_reserve = kOwnerConnectionReserve;
  // The wait a 503 for a full handler lane asks for.
  std::size_t busy_retry_after_secs = 1;
  // Names the lane a request's handler runs on; called on an I/O thread, so
  // it must not block (a route match). Not set: every request is Quick.
  std::function<HandlerLane(HttpRequest&)> lane_of;
  // The workers of handlers and upgrade decisions; shared with whoever runs
  // more work for the server's connections (the chat socket's turns). Not
  // set: the server makes its own with the default lanes.
  std::shared_ptr<HandlerPool> pool;
};

// The connection cap that fits `descriptor_limit` open descriptors: the
// limit less what the rest of the daemon needs and the owner's reserve,
// never above the ceiling, at least a few.
std::size_t connection_cap_for_descriptors(std::size_t descriptor_limit);

// Raises this process's soft limit of open descriptors to its hard limit
// and answers the soft limit in force afterwards (the old one when raising
// failed).
std::size_t raise_descriptor_limit();

class HttpServer {
 public:
  using Handler = std::function<HttpResponse(HttpRequest&)>;

  // Takes ownership of `listen_fd`, a bound and listening TCP socket.
  HttpServer(int listen_fd, Handler handler, HttpServerOptions options, WsUpgradeHandler upgrade = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Serves on the calling thread and the pool's threads until stop() and the
  // drain complete.
  void run();
  // Asks run() to stop gracefully; returns at once. Safe from any thread,
  // also before run() starts; calling it twice is harmless.
  void stop();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace corvexa::api
