// The cost of naming each connection's peer (the owner of the peer socket,
// from sock_diag, and the tool-child probe) in the HTTP server: GET
// /api/health answered by the server on a kept-alive connection and on a new
// connection per request, with the lookup on and off, beside a bare
// accept-and-answer loop and the lookup alone. Each figure with the lookup
// carries "vs_off", its time over the same path without it; each server
// figure carries "vs_bare", its time over the bare loop's.
//
// Goal: vs_off within 1.1 on kept-alive connections (the lookup runs once
// per connection, so it must vanish there) and within 1.5 on new ones.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "api/server/http_server.h"
#include "api/server/peer_lookup.h"
#include "runtime/tools/process/process_registry.h"

namespace {

using corvexa::api::HttpRequest;
using corvexa::api::HttpResponse;
using corvexa::api::HttpServer;
using corvexa::api::HttpServerOptions;

constexpr std::string_view kKeptAlive = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
constexpr std::string_view kClosing = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
constexpr std::string_view kBareReply =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 15\r\n\r\n{\"status\":\"ok\"}";

// Mean seconds per iteration of the figures already run, by name: the
// later figures divide by them.
std::map<std::string, double>& figures() {
  static std::map<std::string, double> table;
  return table;
}

// Sets the ratios of figure `name` to figures `off` and `bare` (either
// empty for none), when those ran.
void record(benchmark::State& state, const std::string& name, const std::string& off, const std::string& bare) {
  const double mine = figures()[name];
  if (!off.empty() && figures().count(off) != 0 && figures()[off] > 0) state.counters["vs_off"] = mine / figures()[off];
  if (!bare.empty() && figures().count(bare) != 0 && figures()[bare] > 0) state.counters["vs_bare"] = mine / figures()[bare];
}

// Runs `body` once per iteration and keeps the mean wall time under `name`.
template <class Body>
void timed_loop(benchmark::State& state, const std::string& name, Body body) {
  const auto start = std::chrono::steady_clock::now();
  std::int64_t count = 0;
  for (auto _ : state) {
    if (!body()) {
      state.SkipWithError("the exchange failed");
      return;
    }
    ++count;
  }
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  if (count > 0) figures()[name] = spent.count() / static_cast<double>(count);
}

int loopback_listener(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(fd, 1024);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

// Sends `request` and reads one whole answer (head, then Content-Length
// bytes); with `until_close`, reads until the server closes instead.
bool exchange(int fd, std::string_view request, std::string& buffer, bool until_close) {
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return false;
  buffer.clear();
  char chunk[4096];
  while (true) {
    if (!until_close) {
      const std::size_t end = buffer.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::size_t at = buffer.find("ontent-Length: ");
        if (at == std::string::npos) at = buffer.find("ontent-length: ");
        const std::size_t length = at == std::string::npos ? 0 : std::stoul(buffer.substr(at + 15));
        if (buffer.size() >= end + 4 + length) return true;
      }
    }
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n == 0) return until_close && !buffer.empty();
    if (n < 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// The HTTP server on a loopback port answering every request with the
// health body, with the peer lookup on or off (and, when on, the registry
// of an idle daemon as its tool-child probe).
class HealthServer {
 public:
  explicit HealthServer(bool look_up) {
    const int fd = loopback_listener(port_);
    HttpServerOptions options;
    options.threads = 2;
    options.look_up_peer_owner = look_up;
    if (look_up) {
      options.held_by_tool_child = [registry = registry_](std::uint64_t inode) {
        return registry->socket_held_by_child(inode);
      };
    }
    server_ = std::make_unique<HttpServer>(
        fd, [](HttpRequest&) { return corvexa::api::make_response(200, R"({"status":"ok"})", "application/json"); },
        options);
    thread_ = std::thread([this] { server_->run(); });
  }
  ~HealthServer() {
    server_->stop();
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  std::shared_ptr<corvexa::runtime::tools::process::ProcessRegistry> registry_ = std::make_shared<corvexa::runtime::tools::process::ProcessRegistry>();
  std::uint16_t port_ = 0;
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
};

// The bare loop: accept, read one request, write the fixed answer, close.
class BareServer {
 public:
  BareServer() : fd_(loopback_listener(port_)) {
    thread_ = std::thread([this] {
      char chunk[4096];
      while (true) {
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        std::string pending;
        while (true) {
          const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
          if (n <= 0) break;
          pending.append(chunk, static_cast<std::size_t>(n));
          std::size_t end;
          bool closing = false;
          while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
            closing = pending.substr(0, end).find("Connection: close") != std::string::npos;
            pending.erase(0, end + 4);
            ::send(client, kBareReply.data(), kBareReply.size(), MSG_NOSIGNAL);
          }
          if (closing) break;
        }
        ::close(client);
      }
    });
  }
  ~BareServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  std::uint16_t port_ = 0;
  int fd_;
  std::thread thread_;
};

template <class Server>
void kept_alive(benchmark::State& state, Server& server, const std::string& name) {
  const int fd = connect_to(server.port());
  std::string buffer;
  timed_loop(state, name, [&] { return fd >= 0 && exchange(fd, kKeptAlive, buffer, false); });
  if (fd >= 0) ::close(fd);
}

template <class Server>
void new_connections(benchmark::State& state, Server& server, const std::string& name) {
  std::string buffer;
  timed_loop(state, name, [&] {
    const int fd = connect_to(server.port());
    if (fd < 0) return false;
    const bool ok = exchange(fd, kClosing, buffer, true);
    ::close(fd);
    return ok;
  });
}

void BM_BareKeptAlive(benchmark::State& state) {
  BareServer server;
  kept_alive(state, server, "bare_kept_alive");
}
BENCHMARK(BM_BareKeptAlive)->UseRealTime();

void BM_BareNewConnection(benchmark::State& state) {
  BareServer server;
  new_connections(state, server, "bare_new");
}
BENCHMARK(BM_BareNewConnection)->UseRealTime();

// The server's figure `kind` ("kept_alive" or "new") with the lookup on or
// off (the benchmark's argument), timed by `loop`.
void server_figure(benchmark::State& state, const std::string& kind,
                   void (*loop)(benchmark::State&, HealthServer&, const std::string&)) {
  const bool look_up = state.range(0) != 0;
  HealthServer server(look_up);
  const std::string name = kind + (look_up ? "_on" : "_off");
  loop(state, server, name);
  record(state, name, look_up ? kind + "_off" : "", "bare_" + kind);
}

void BM_ServerKeptAlive(benchmark::State& state) { server_figure(state, "kept_alive", kept_alive<HealthServer>); }
BENCHMARK(BM_ServerKeptAlive)->ArgName("lookup")->Arg(0)->Arg(1)->UseRealTime();

void BM_ServerNewConnection(benchmark::State& state) { server_figure(state, "new", new_connections<HealthServer>); }
BENCHMARK(BM_ServerNewConnection)->ArgName("lookup")->Arg(0)->Arg(1)->UseRealTime();

// The lookup alone, on one open loopback connection, beside the bare
// connect-and-accept it is paid for.
void BM_PeerLookupAlone(benchmark::State& state) {
  std::uint16_t port = 0;
  const int listener = loopback_listener(port);
  const int client = connect_to(port);
  const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  sockaddr_in peer{};
  sockaddr_in local{};
  socklen_t length = sizeof peer;
  ::getpeername(accepted, reinterpret_cast<sockaddr*>(&peer), &length);
  length = sizeof local;
  ::getsockname(accepted, reinterpret_cast<sockaddr*>(&local), &length);
  corvexa::api::TcpEndpoint peer_end;
  corvexa::api::TcpEndpoint server_end;
  std::memcpy(peer_end.address.bytes.data(), &peer.sin_addr, 4);
  std::memcpy(server_end.address.bytes.data(), &local.sin_addr, 4);
  peer_end.port = ntohs(peer.sin_port);
  server_end.port = ntohs(local.sin_port);
  auto registry = std::make_shared<corvexa::runtime::tools::process::ProcessRegistry>();
  const corvexa::api::ToolChildProbe probe = [&](std::uint64_t inode) { return registry->socket_held_by_child(inode); };
  timed_loop(state, "lookup_alone", [&] {
    const auto credential = corvexa::api::identify_peer(peer_end, server_end, probe);
    benchmark::DoNotOptimize(credential);
    return credential.uid.has_value();
  });
  record(state, "lookup_alone", "", "bare_new");
  ::close(accepted);
  ::close(client);
  ::close(listener);
}
BENCHMARK(BM_PeerLookupAlone)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
