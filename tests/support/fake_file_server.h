#pragma once

// A loopback HTTP/1.1 server that answers GET and HEAD with fixed bodies by
// path (404 for any other path), one connection at a time, each closed
// after its answer; it records the method and path of every request. For
// tests of clients that fetch files (release feeds, packages).

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvexa::testing {

class FakeFileServer {
 public:
  struct Reply {
    int status = 200;
    std::string body;
  };

  FakeFileServer();
  ~FakeFileServer();
  FakeFileServer(const FakeFileServer&) = delete;
  FakeFileServer& operator=(const FakeFileServer&) = delete;

  // "http://127.0.0.1:<port>".
  std::string base_url() const;
  void serve(const std::string& path, Reply reply);
  // "GET /feed.json" and the like, in arrival order.
  std::vector<std::string> requests() const;

 private:
  void run();

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, Reply> replies_;  // guarded by mutex_
  std::vector<std::string> seen_;         // guarded by mutex_
  std::thread thread_;
};

}  // namespace corvexa::testing
