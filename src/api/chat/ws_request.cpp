#include "api/chat/ws_request.h"

#include <array>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "api/server/api_files.h"
#include "core/log.h"
#include "core/text.h"

namespace corvexa::api::chat {

namespace {

constexpr std::string_view kBearerPrefix = "bearer.";
constexpr std::string_view kAuthorizationPrefix = "Bearer ";

// The connection slot table: shards of IP -> open sockets, each shard
// behind its own reader-writer lock. An entry exists while its count is
// above zero.
struct SlotShard {
  std::shared_mutex mutex;
  std::unordered_map<std::string, std::atomic<std::uint64_t>> counts;  // guarded by mutex (the map)
};
constexpr std::size_t kSlotShards = 16;

std::array<SlotShard, kSlotShards>& slot_table() {
  static std::array<SlotShard, kSlotShards> table;
  return table;
}

// All of loopback (127.0.0.0/8, IPv4-mapped or not, and ::1) is one
// address: a local client cannot take more slots by dialling 127.0.0.2.
std::string slot_key(const IpAddress& ip) {
  if (ip.is_loopback()) return "loopback";
  return std::string(reinterpret_cast<const char*>(ip.bytes.data()), ip.bytes.size()) + (ip.v6 ? '6' : '4');
}

SlotShard& shard_of(const std::string& key) { return slot_table()[std::hash<std::string>{}(key) % kSlotShards]; }

std::optional<IpAddress> header_ip(const Headers& headers, std::string_view name, bool first_of_list) {
  const auto value = headers.get(name);
  if (!value || !is_visible_ascii(*value)) return std::nullopt;
  std::string_view text = *value;
  if (first_of_list) text = text.substr(0, text.find(','));
  return IpAddress::parse(core::trim_white_space(text));
}

}  // namespace

std::expected<void, std::string> validate_ws_origin(const Headers& headers, std::optional<std::uint16_t> listen_port,
                                                    const std::vector<std::string>& allowed,
                                                    bool allow_wildcard) {
  return check_origin(make_origin_policy(listen_port, allowed, {}, allow_wildcard), headers);
}

WsConnectionGuard::~WsConnectionGuard() {
  if (!held_) return;
  const std::string key = slot_key(ip_);
  SlotShard& shard = shard_of(key);
  {
    std::shared_lock lock(shard.mutex);
    const auto it = shard.counts.find(key);
    if (it == shard.counts.end() || it->second.fetch_sub(1) > 1) return;
  }
  std::unique_lock lock(shard.mutex);
  const auto it = shard.counts.find(key);
  if (it != shard.counts.end() && it->second.load() == 0) shard.counts.erase(it);
}

std::optional<WsConnectionGuard> try_acquire_ws_slot(const IpAddress& ip, std::uint64_t max) {
  const std::string key = slot_key(ip);
  SlotShard& shard = shard_of(key);
  std::unique_lock lock(shard.mutex);
  auto& count = shard.counts.try_emplace(key, 0).first->second;
  if (count.fetch_add(1) < max) return WsConnectionGuard(ip);
  if (count.fetch_sub(1) == 1) shard.counts.erase(key);
  return std::nullopt;
}

std::optional<std::string> ws_bearer_protocol(const Headers& headers) {
  const auto value = headers.get("sec-websocket-protocol");
  if (!value || !is_visible_ascii(*value)) return std::nullopt;
  std::string_view rest = *value;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view entry = core::trim_white_space(rest.substr(0, comma));
    if (entry.size() >= kBearerPrefix.size() && entry.starts_with(kBearerPrefix)) return std::string(entry);
    if (comma == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(comma + 1);
  }
}

std::optional<std::string> ws_auth_token(const Headers& headers) {
  const auto authorization = headers.get("authorization");
  if (authorization && is_visible_ascii(*authorization) && authorization->size() > 6 &&
      authorization->starts_with(kAuthorizationPrefix)) {
    return std::string(authorization->substr(kAuthorizationPrefix.size()));
  }
  if (auto entry = ws_bearer_protocol(headers)) return entry->substr(kBearerPrefix.size());
  return std::nullopt;
}

std::optional<std::string> ws_query_param(std::string_view query, std::string_view name) {
  if (query.empty()) return std::nullopt;
  const auto form_decode = [](std::string_view text) {
    std::string plus(text);
    for (char& c : plus) {
      if (c == '+') c = ' ';
    }
    return percent_decode(plus);
  };
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (!pair.empty() && form_decode(pair.substr(0, eq)) == name) {
      return eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

ConnectionLocality detect_connection_locality(const IpAddress& peer, const Headers& headers) {
  ConnectionLocality out;
  out.source_ip = peer;
  out.is_loopback = peer.is_loopback();
  for (const std::string_view name : {"x-forwarded-for", "x-real-ip", "cf-connecting-ip", "fly-client-ip", "true-client-ip"}) {
    if (headers.contains(name)) out.is_proxied = true;
  }
  out.forwarded_ip = header_ip(headers, "x-forwarded-for", true);
  if (!out.forwarded_ip) out.forwarded_ip = header_ip(headers, "x-real-ip", false);
  if (!out.forwarded_ip) out.forwarded_ip = header_ip(headers, "cf-connecting-ip", false);
  core::log::event(core::log::Level::Debug, "WS connection locality detected",
                   {{"source_ip", out.source_ip.text()},
                    {"is_loopback", out.is_loopback},
                    {"is_proxied", out.is_proxied},
                    {"forwarded_ip", out.forwarded_ip ? out.forwarded_ip->text() : std::string("none")}});
  return out;
}

HttpResponse websocket_without_upgrade() {
  HttpResponse response = make_response(426, "This route is a WebSocket: send a WebSocket upgrade request", "text/plain");
  response.headers.set("Upgrade", "websocket");
  return response;
}

}  // namespace corvexa::api::chat
