#pragma once

// Who holds the other end of an accepted TCP connection from this host: the
// owner and inode of the peer's socket, from the kernel's socket table.
// First through sock_diag netlink (one exact lookup of the connection's
// four-tuple), else by reading /proc/net/tcp and tcp6. An address the
// connection saw as IPv4-mapped IPv6 is looked up as the IPv4 address it
// stands for. Plain functions; safe from any thread.

#include <cstdint>
#include <functional>
#include <optional>

#include "api/http/message.h"
#include "api/middleware/client_ip.h"

namespace corvexa::api {

// One end of a TCP connection.
struct TcpEndpoint {
  IpAddress address;
  std::uint16_t port = 0;
};

// A socket of this host, as the socket table names it.
struct SocketOwner {
  std::uint32_t uid = 0;
  std::uint64_t inode = 0;
};

// The socket of this host whose own end is `own` and whose far end is `far`;
// nothing when the table has no such socket (the far end is on another
// host, or the socket is gone) or it cannot be read. Blocking but brief.
std::optional<SocketOwner> find_socket(const TcpEndpoint& own, const TcpEndpoint& far);

// The two ways find_socket looks, for tests: the netlink lookup alone and
// the /proc/net tables alone.
std::optional<SocketOwner> find_socket_by_sock_diag(const TcpEndpoint& own, const TcpEndpoint& far);
std::optional<SocketOwner> find_socket_in_proc_net(const TcpEndpoint& own, const TcpEndpoint& far);

// Answers whether a socket inode is held by a process an agent's tool
// started. Blocking.
using ToolChildProbe = std::function<bool(std::uint64_t socket_inode)>;

// The credential of the peer `peer` of a connection accepted on `server`:
// looked up only for a loopback peer. The tool-child probe runs (when set)
// only for a socket of this process's own user, the only kind the owner rule
// could admit. Blocking but brief.
PeerCredential identify_peer(const TcpEndpoint& peer, const TcpEndpoint& server, const ToolChildProbe& tool_child);

}  // namespace corvexa::api
