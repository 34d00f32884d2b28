/*
 * Relays plain HTTP requests to loopback origins and records them on the way. One thread accepts
 * connections and starts a worker per client; relay() reads a single request, records it, forwards
 * it and copies the answer back. The mutex guards the recorded requests, the stop flag and the
 * client list while threads run. Client descriptors stay open until the destructor has joined the
 * threads.
 */
#include "support/recording_proxy.h"

#include "support/http_wire.h"

#include <arpa/inet.h>
#include <fmt/core.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace corvexa::testing {

namespace {

// Bounds how much relay() buffers while looking for the end of the head.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
constexpr std::string_view kBadGateway = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Returns -1 on failure, which relay() answers with 502; on success the caller owns the
// descriptor.
int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

RecordingProxy::RecordingProxy() {
  listen_fd_ = listen_on_loopback(0, port_, "recording proxy");
  acceptor_ = std::thread([this] { accept_loop(); });
}

RecordingProxy::~RecordingProxy() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Shutting the sockets down wakes workers blocked in recv. They are not closed yet, so a
    // descriptor number cannot be reused while a worker still holds it.
    for (const int fd : clients_) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(listen_fd_, SHUT_RDWR);
  // The acceptor goes first because it appends to workers_ and clients_; after this join neither
  // list grows. The lock is already released, as accept_loop() and relay() take it too.
  acceptor_.join();
  for (auto& worker : workers_) worker.join();
  for (const int fd : clients_) ::close(fd);
  ::close(listen_fd_);
}

std::string RecordingProxy::url() const { return fmt::format("http://127.0.0.1:{}", port_); }

std::vector<RecordedRequest> RecordingProxy::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RecordingProxy::accept_loop() {
  for (;;) {
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR) continue;
      return;
    }
    std::lock_guard lock(mutex_);
    // A client accepted after the destructor's shutdown pass would miss it, and its worker could
    // block in recv and hold up the join.
    if (stopping_) {
      ::close(client);
      return;
    }
    clients_.push_back(client);
    workers_.emplace_back([this, client] { relay(client); });
  }
}

void RecordingProxy::relay(int client) {
  std::string buffer;
  std::size_t end = 0;
  while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (buffer.size() > kMaxHeadBytes || !receive_some(client, buffer)) return;
  }
  RequestHead parsed = parse_request_head(std::string_view(buffer.data(), end));
  RecordedRequest req = std::move(parsed.request);
  const std::size_t content_length = parsed.content_length;
  std::string forwarded_headers;
  for (const auto& [name, value] : req.headers) {
    // Connection headers concern only the client's link to the proxy; the outgoing request carries
    // its own "Connection: close".
    if (name != "proxy-connection" && name != "connection") forwarded_headers += fmt::format("{}: {}\r\n", name, value);
  }
  // Removes the head and its 4-byte terminator, leaving whatever part of the body has already
  // arrived.
  buffer.erase(0, end + 4);
  while (buffer.size() < content_length) {
    if (!receive_some(client, buffer)) return;
  }
  req.body = buffer.substr(0, content_length);

  // Only loopback origins, named by address or as localhost.
  std::string_view rest = req.target;
  constexpr std::string_view kScheme = "http://";
  std::uint16_t origin_port = 0;
  std::string path = "/";
  if (rest.starts_with(kScheme)) {
    rest.remove_prefix(kScheme.size());
    const std::size_t slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    if (slash != std::string_view::npos) path = std::string(rest.substr(slash));
    const std::size_t colon = authority.rfind(':');
    const std::string_view host = authority.substr(0, colon);
    // Another host or a missing port leaves origin_port at 0, which leads to the 502 below.
    if ((host == "127.0.0.1" || host == "localhost") && colon != std::string_view::npos) {
      origin_port = static_cast<std::uint16_t>(std::stoul(std::string(authority.substr(colon + 1))));
    }
  }
  // Copied out because `req` is moved into the record before forwarding.
  const std::string body = req.body;
  const std::string method = req.method;
  {
    std::lock_guard lock(mutex_);
    // Recorded before connecting, so requests answered with 502 are listed as well.
    requests_.push_back(std::move(req));
  }
  const int origin = origin_port == 0 ? -1 : connect_loopback(origin_port);
  if (origin < 0) {
    write_all(client, kBadGateway);
    ::shutdown(client, SHUT_RDWR);
    return;
  }
  const std::string outgoing =
      fmt::format("{} {} HTTP/1.1\r\n{}Connection: close\r\n\r\n{}", method, path, forwarded_headers, body);
  std::string answer;
  if (write_all(origin, outgoing)) {
    // Reads until the origin closes its side, so the answer needs no parsing of its length.
    while (receive_some(origin, answer)) {
    }
  }
  ::close(origin);
  // An origin that sent nothing back is reported to the client as 502.
  write_all(client, answer.empty() ? std::string(kBadGateway) : answer);
  ::shutdown(client, SHUT_RDWR);
}

}  // namespace corvexa::testing
