#include "api/server/peer_lookup.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/fs.h"

namespace corvexa::api {

namespace {

// Room for one reply of an exact lookup (an inet_diag_msg and its
// attributes) and then some.
constexpr std::size_t kDiagReplyBytes = 8192;

std::size_t address_size(const IpAddress& address) { return address.v6 ? 16 : 4; }

TcpEndpoint plain(const TcpEndpoint& endpoint) { return {endpoint.address.unmapped(), endpoint.port}; }

// The address as /proc/net/tcp* prints it: each 32-bit word of the network
// order bytes as the host reads it, in upper-case hex, then ":" and the port.
std::string proc_net_text(const TcpEndpoint& endpoint) {
  std::string out;
  for (std::size_t word = 0; word < address_size(endpoint.address) / 4; ++word) {
    std::uint32_t value = 0;
    std::memcpy(&value, endpoint.address.bytes.data() + word * 4, 4);
    out += fmt::format("{:08X}", value);
  }
  return out + fmt::format(":{:04X}", endpoint.port);
}

// The IPv4-mapped IPv6 form of an IPv4 endpoint (a dual-stack socket lists
// its IPv4 connections so in tcp6).
TcpEndpoint mapped(const TcpEndpoint& endpoint) {
  TcpEndpoint out;
  out.address.v6 = true;
  out.address.bytes[10] = out.address.bytes[11] = 0xff;
  std::copy(endpoint.address.bytes.begin(), endpoint.address.bytes.begin() + 4, out.address.bytes.begin() + 12);
  out.port = endpoint.port;
  return out;
}

template <class T>
std::optional<T> parse_number(std::string_view text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Searches one /proc/net table for the line whose local and remote columns
// are `own` and `far`: "sl local rem st queues tr retrnsmt uid timeout inode".
std::optional<SocketOwner> search_table(const char* path, const std::string& own, const std::string& far) {
  std::ifstream table(path);
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::array<std::string_view, 10> fields{};
    std::string_view rest = line;
    std::size_t count = 0;
    while (count < fields.size()) {
      const std::size_t start = rest.find_first_not_of(' ');
      if (start == std::string_view::npos) break;
      rest.remove_prefix(start);
      const std::size_t end = rest.find(' ');
      fields[count++] = rest.substr(0, end);
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end);
    }
    if (count < fields.size() || fields[1] != own || fields[2] != far) continue;
    const auto uid = parse_number<std::uint32_t>(fields[7]);
    const auto inode = parse_number<std::uint64_t>(fields[9]);
    if (uid && inode) return SocketOwner{*uid, *inode};
  }
  return std::nullopt;
}

}  // namespace

std::optional<SocketOwner> find_socket_by_sock_diag(const TcpEndpoint& own_end, const TcpEndpoint& far_end) {
  const TcpEndpoint own = plain(own_end);
  const TcpEndpoint far = plain(far_end);
  if (own.address.v6 != far.address.v6) return std::nullopt;
  core::UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!fd.valid()) return std::nullopt;

  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;  // one exact lookup, not a dump
  message.request.sdiag_family = own.address.v6 ? AF_INET6 : AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  message.request.id.idiag_sport = htons(own.port);
  message.request.id.idiag_dport = htons(far.port);
  std::memcpy(message.request.id.idiag_src, own.address.bytes.data(), address_size(own.address));
  std::memcpy(message.request.id.idiag_dst, far.address.bytes.data(), address_size(far.address));
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd.get(), &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof message)) {
    return std::nullopt;
  }
  // The kernel answers an exact lookup before sendto returns: never wait.
  alignas(nlmsghdr) std::array<char, kDiagReplyBytes> reply{};
  const ssize_t got = ::recv(fd.get(), reply.data(), reply.size(), MSG_DONTWAIT);
  if (got <= 0) return std::nullopt;
  auto length = static_cast<unsigned>(got);
  for (auto* header = reinterpret_cast<const nlmsghdr*>(reply.data()); NLMSG_OK(header, length);
       header = NLMSG_NEXT(header, length)) {
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;  // NLMSG_ERROR: no such socket
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    if (found->id.idiag_sport != htons(own.port) || found->id.idiag_dport != htons(far.port)) continue;
    return SocketOwner{found->idiag_uid, found->idiag_inode};
  }
  return std::nullopt;
}

std::optional<SocketOwner> find_socket_in_proc_net(const TcpEndpoint& own_end, const TcpEndpoint& far_end) {
  const TcpEndpoint own = plain(own_end);
  const TcpEndpoint far = plain(far_end);
  if (own.address.v6 != far.address.v6) return std::nullopt;
  if (own.address.v6) return search_table("/proc/net/tcp6", proc_net_text(own), proc_net_text(far));
  if (auto found = search_table("/proc/net/tcp", proc_net_text(own), proc_net_text(far))) return found;
  return search_table("/proc/net/tcp6", proc_net_text(mapped(own)), proc_net_text(mapped(far)));
}

std::optional<SocketOwner> find_socket(const TcpEndpoint& own, const TcpEndpoint& far) {
  if (auto found = find_socket_by_sock_diag(own, far)) return found;
  return find_socket_in_proc_net(own, far);
}

PeerCredential identify_peer(const TcpEndpoint& peer, const TcpEndpoint& server, const ToolChildProbe& tool_child) {
  PeerCredential out;
  if (!peer.address.is_loopback()) return out;
  const auto owner = find_socket(peer, server);
  if (!owner) return out;
  out.uid = owner->uid;
  out.socket_inode = owner->inode;
  if (tool_child && owner->uid == ::geteuid()) out.tool_child = tool_child(owner->inode);
  return out;
}

}  // namespace corvexa::api
