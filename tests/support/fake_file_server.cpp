/*
 * Serves fixed replies from a single background thread that accepts, reads, answers and closes one
 * connection at a time. Tests add replies and read the request log from their own thread, so both
 * are kept under mutex_.
 */
#include "support/fake_file_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/http_wire.h"

namespace corvexa::testing {

FakeFileServer::FakeFileServer() {
  // Listening starts before the thread does, so the port is set and clients can connect once the
  // constructor returns.
  fd_ = listen_on_loopback(0, port_, "FakeFileServer");
  thread_ = std::thread([this] { run(); });
}

FakeFileServer::~FakeFileServer() {
  stopping_ = true;
  ::shutdown(fd_, SHUT_RDWR);
  // The descriptor is closed only after the join, since run() may still be using it until then.
  thread_.join();
  ::close(fd_);
}

std::string FakeFileServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeFileServer::serve(const std::string& path, Reply reply) {
  std::lock_guard lock(mutex_);
  replies_[path] = std::move(reply);
}

std::vector<std::string> FakeFileServer::requests() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

void FakeFileServer::run() {
  while (!stopping_) {
    pollfd waiting{fd_, POLLIN, 0};
    // The 100 ms limit lets an idle loop notice stopping_.
    if (::poll(&waiting, 1, 100) <= 0) continue;
    const int client = ::accept(fd_, nullptr, nullptr);
    if (client < 0) continue;
    std::string data;
    while (data.find("\r\n\r\n") == std::string::npos && receive_some(client, data)) {
    }
    const std::size_t end = data.find("\r\n\r\n");
    if (end != std::string::npos) {
      const RequestHead head = parse_request_head(std::string_view(data).substr(0, end));
      Reply reply{404, "not found"};
      {
        std::lock_guard lock(mutex_);
        seen_.push_back(head.request.method + " " + head.request.path);
        // Copies the reply, so the lock is not held while writing to the client.
        if (auto found = replies_.find(head.request.path); found != replies_.end()) reply = found->second;
      }
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Length: " +
                        std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
      // HEAD still announces the full body's length but sends no body.
      if (head.request.method != "HEAD") out += reply.body;
      write_all(client, out);
    }
    ::close(client);
  }
}

}  // namespace corvexa::testing
