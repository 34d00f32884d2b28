#pragma once

// The HTTP/1.1 server: Beast and Asio with one C++20 coroutine per
// connection, on one single-threaded io_context per thread (connections are
// dealt out in turn). It reads each request
// (the body up to the largest limit any route accepts), hands it to the
// router as a plain HttpRequest, and writes the answer. Keep-alive
// connections are served until the client closes, an idle timeout passes, or
// the server stops. Stopping is graceful: the listener closes at once, open
// connections finish the request in hand and close, idle ones close at once.
// run() and stop() may be called from different threads.
//
// A WebSocket upgrade request is first offered to the upgrade handler (when
// one is set): it may refuse it, accept it (the server completes the
// handshake and hands the open socket over as a WsPort), or leave it to the
// normal road. Open sockets are dropped when the server stops.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "api/http/message.h"
#include "api/server/websocket_port.h"

namespace corvexa::api {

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
  std::size_t read_timeout_secs = 60;      // for one request's header and body
  std::size_t threads = 0;                 // contexts and threads; 0: one per processor core
};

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
