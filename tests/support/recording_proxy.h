#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_openai_server.h"

namespace corvexa::testing {

// A plain-HTTP forward proxy on a loopback port that records every request it
// relays, for tests of clients built with a proxy. Each request arrives in
// absolute form ("POST http://127.0.0.1:4711/v1/chat/completions"); the proxy
// records it, forwards it to its origin, which must be on 127.0.0.1 or
// localhost (anything else is answered 502, so a test never reaches the
// network), and relays the answer back, then closes the client connection.
// CONNECT is not supported. Member functions may be called from any thread.
class RecordingProxy {
 public:
  RecordingProxy();  // listens on 127.0.0.1, a free port; throws when it cannot
  ~RecordingProxy();
  RecordingProxy(const RecordingProxy&) = delete;
  RecordingProxy& operator=(const RecordingProxy&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string url() const;
  // Every request relayed so far; `target` is the absolute URI as sent.
  std::vector<RecordedRequest> requests() const;

 private:
  void accept_loop();
  void relay(int client);

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  bool stopping_ = false;
  std::vector<RecordedRequest> requests_;
  std::vector<int> clients_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace corvexa::testing
