// The peer socket's owner from the kernel's socket table: both ways of
// looking (sock_diag and /proc/net) on IPv4, IPv6 and IPv4-mapped loopback
// connections, a connection made by another OS user, and what the server
// puts on the request from it.

#include "api/server/peer_lookup.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>

namespace corvexa::api {
namespace {

// The user the other-user case connects as.
constexpr uid_t kNobody = 65534;

// Ports are turned to host order while address bytes stay in network order. An IPv4 address fills
// only the first four bytes, and an IPv4-mapped one keeps its 16-byte IPv6 form with v6 set.
TcpEndpoint endpoint_of(const sockaddr_storage& address) {
  TcpEndpoint out;
  if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    out.address.v6 = true;
    std::memcpy(out.address.bytes.data(), &in6.sin6_addr, 16);
    out.port = ntohs(in6.sin6_port);
  } else {
    const auto& in4 = reinterpret_cast<const sockaddr_in&>(address);
    std::memcpy(out.address.bytes.data(), &in4.sin_addr, 4);
    out.port = ntohs(in4.sin_port);
  }
  return out;
}

TcpEndpoint local_of(int fd) {
  // Zeroed, so if getsockname fails the family is 0 and endpoint_of takes the IPv4 branch, giving
  // port 0 instead of stack garbage.
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return endpoint_of(address);
}
// On an accepted socket this is the client's end. Together with local_of it gives the pair of
// endpoints that the lookups take.
TcpEndpoint remote_of(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return endpoint_of(address);
}

// For a socket, fstat reports the same inode number that the kernel lists in its socket tables, so
// a lookup's result can be compared with a descriptor held here.
std::uint64_t inode_of(int fd) {
  struct stat info{};
  ::fstat(fd, &info);
  return info.st_ino;
}

// An address of `family` and its length: the loopback address, or with
// `any` the wildcard one.
std::pair<sockaddr_storage, socklen_t> address_of(int family, std::uint16_t port, bool any) {
  sockaddr_storage address{};
  if (family == AF_INET6) {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
    in6.sin6_family = AF_INET6;
    in6.sin6_addr = any ? in6addr_any : in6addr_loopback;
    in6.sin6_port = htons(port);
    // The length is that of the family's own structure, not of sockaddr_storage, and is handed to
    // bind and connect as it is.
    return {address, sizeof in6};
  }
  auto& in4 = reinterpret_cast<sockaddr_in&>(address);
  in4.sin_family = AF_INET;
  // IPv4 uses loopback whatever `any` says. The wildcard matters for IPv6, where a listener on ::
  // can also take IPv4 clients.
  in4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  in4.sin_port = htons(port);
  return {address, sizeof in4};
}

// A listener on the loopback of `family` (AF_INET6 listens dual-stack on
// ::, so IPv4 clients arrive as IPv4-mapped addresses).
struct Listener {
  int fd = -1;
  std::uint16_t port = 0;
  explicit Listener(int family) {
    fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int off = 0;
    // Has to come before bind. The system default for this option can be changed by the
    // administrator, so dual-stack listening is asked for explicitly.
    if (family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    // Port 0 lets the kernel pick a free port, which keeps parallel test runs from colliding. The
    // number exists only after bind, so it is read back below.
    const auto [address, length] = address_of(family, 0, true);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length);
    ::listen(fd, 8);
    port = local_of(fd).port;
  }
  ~Listener() { ::close(fd); }
};

// A client socket of `family` connected to `port` on that family's loopback
// address; -1 when it cannot connect.
int connect_to(int family, std::uint16_t port) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto [address, length] = address_of(family, port, false);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

using Finder = std::function<std::optional<SocketOwner>(const TcpEndpoint&, const TcpEndpoint&)>;

// Client and server live in this one process, so the uid alone cannot tell the two ends apart. The
// inode comparison shows that a lookup returned the right end.
TEST(PeerLookup, EachWayFindsTheClientsOwnSocket) {
  struct Way {
    const char* name;
    Finder find;
  };
  const Way ways[] = {{"sock_diag", find_socket_by_sock_diag},
                      {"/proc/net", find_socket_in_proc_net},
                      {"both", find_socket}};
  struct Shape {
    const char* name;
    int listen_family;
    int client_family;
    bool mapped;  // the server sees the peer as ::ffff:127.0.0.1
  };
  const Shape shapes[] = {{"IPv4", AF_INET, AF_INET, false},
                          {"IPv6", AF_INET6, AF_INET6, false},
                          {"IPv4 on a dual-stack listener", AF_INET6, AF_INET, true}};
  for (const Shape& shape : shapes) {
    Listener listener(shape.listen_family);
    // The kernel completes the handshake from the listen backlog, so connect returns before accept
    // is called and one thread is enough.
    const int client = connect_to(shape.client_family, listener.port);
    // A host without IPv6 loopback fails the test but does not end it, so the remaining shapes are
    // still tried.
    if (client < 0 && shape.client_family == AF_INET6) {
      ADD_FAILURE() << "no IPv6 loopback on this host";
      continue;
    }
    ASSERT_GE(client, 0) << shape.name;
    const int accepted = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    // As the server sees the connection.
    const TcpEndpoint peer = remote_of(accepted);
    const TcpEndpoint server = local_of(accepted);
    EXPECT_EQ(peer.address.v6, shape.mapped || shape.client_family == AF_INET6) << shape.name;
    EXPECT_TRUE(peer.address.is_loopback()) << shape.name << " " << peer.address.text();
    for (const Way& way : ways) {
      SCOPED_TRACE(std::string(shape.name) + " by " + way.name);
      // The first argument is the end whose owner is wanted, the second the other end. Swapping
      // them further down asks about the accepted socket.
      const auto owner = way.find(peer, server);
      ASSERT_TRUE(owner);
      EXPECT_EQ(owner->uid, ::geteuid());
      EXPECT_EQ(owner->inode, inode_of(client));
      // The server's own end is another socket.
      const auto own = way.find(server, peer);
      ASSERT_TRUE(own);
      EXPECT_EQ(own->inode, inode_of(accepted));
    }
    ::close(accepted);
    ::close(client);
  }
}

TEST(PeerLookup, NoSocketNoOwner) {
  Listener listener(AF_INET);
  TcpEndpoint nowhere;
  nowhere.address = *IpAddress::parse("127.0.0.1");
  // Nothing is connected from port 1 to this listener. The listening socket does exist on the
  // server side and must not be reported as the owner.
  nowhere.port = 1;
  const TcpEndpoint server = local_of(listener.fd);
  EXPECT_FALSE(find_socket_by_sock_diag(nowhere, server));
  EXPECT_FALSE(find_socket_in_proc_net(nowhere, server));
  EXPECT_FALSE(find_socket(nowhere, server));
}

TEST(PeerLookup, AnotherUsersConnectionNamesThatUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "connecting as another OS user needs root (the test runs as uid " << ::geteuid() << ")";
  Listener listener(AF_INET);
  // The child writes one byte once it is connected, so the parent does not accept or look anything
  // up too early.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only async-signal-safe calls from here.
    ::close(ready[0]);
    // The group goes first: after setuid to an ordinary user the process may no longer change its
    // group. The distinct exit codes tell a failed switch (2) from a failed connect (3).
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    const int fd = connect_to(AF_INET, listener.port);
    if (fd < 0) ::_exit(3);
    char byte = 'x';
    (void)::write(ready[1], &byte, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  // The parent has closed its own write end, so a child that exits early makes this read return 0
  // instead of blocking forever. A child that succeeds stays in pause, which keeps its socket open
  // for the lookups.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the child could not connect as uid " << kNobody;
  ::close(ready[0]);
  const int accepted = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  const TcpEndpoint peer = remote_of(accepted);
  const TcpEndpoint server = local_of(accepted);
  // Each way is tried separately, because a combined lookup could hide one that fails for a
  // foreign socket.
  for (const Finder& find : {Finder(find_socket_by_sock_diag), Finder(find_socket_in_proc_net)}) {
    const auto owner = find(peer, server);
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->uid, kNobody);
  }
  // The tool probe is not asked about a stranger's socket.
  bool probed = false;
  // The probe records the call and would answer true, so a false tool_child below comes from the
  // uid check and not from the probe's answer.
  const PeerCredential credential = identify_peer(peer, server, [&](std::uint64_t) { return probed = true; });
  EXPECT_EQ(credential.uid, kNobody);
  EXPECT_NE(credential.socket_inode, 0u);
  EXPECT_FALSE(credential.tool_child);
  EXPECT_FALSE(probed);
  ::close(accepted);
  ::kill(child, SIGKILL);
  // The child waits in pause until it is killed, so waitpid can only come after the kill. It also
  // keeps the child from lingering as a zombie.
  int status = 0;
  ::waitpid(child, &status, 0);
}

TEST(PeerLookup, IdentifyPeerAsksTheToolProbeAboutTheOwnersSockets) {
  Listener listener(AF_INET);
  const int client = connect_to(AF_INET, listener.port);
  ASSERT_GE(client, 0);
  const int accepted = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  const TcpEndpoint peer = remote_of(accepted);
  const TcpEndpoint server = local_of(accepted);
  std::uint64_t asked = 0;
  // The probe receives the inode of the client's socket, not the server's, and its answer becomes
  // tool_child.
  const PeerCredential tool = identify_peer(peer, server, [&](std::uint64_t inode) {
    asked = inode;
    return true;
  });
  EXPECT_EQ(tool.uid, ::geteuid());
  EXPECT_EQ(tool.socket_inode, inode_of(client));
  EXPECT_EQ(asked, inode_of(client));
  EXPECT_TRUE(tool.tool_child);
  // Without a probe the owner is still identified, but the connection is not marked as a tool's.
  const PeerCredential owner = identify_peer(peer, server, {});
  EXPECT_EQ(owner.uid, ::geteuid());
  EXPECT_FALSE(owner.tool_child);
  // A peer that is not on loopback is not looked up at all.
  TcpEndpoint remote = peer;
  remote.address = *IpAddress::parse("192.0.2.10");
  // This probe would say yes to anything, so the false tool_child shows that a non-loopback
  // address ends the work before it.
  const PeerCredential far = identify_peer(remote, server, [](std::uint64_t) { return true; });
  EXPECT_FALSE(far.uid);
  EXPECT_EQ(far.socket_inode, 0u);
  EXPECT_FALSE(far.tool_child);
  ::close(accepted);
  ::close(client);
}

}  // namespace
}  // namespace corvexa::api
