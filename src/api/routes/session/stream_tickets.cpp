#include "api/routes/session/stream_tickets.h"

#include "api/chat/ws_request.h"
#include "core/digest.h"
#include "core/random.h"

namespace corvexa::api::routes::session {

namespace {

// Random bytes of one ticket (64 hexadecimal digits).
constexpr std::size_t kTicketBytes = 32;

// "/agents/<id>/message/stream" under the "/api" or "/api/v1" mount.
bool is_stream_route(std::string_view path) {
  for (const std::string_view mount : {"/api/agents/", "/api/v1/agents/"}) {
    if (!path.starts_with(mount)) continue;
    const std::string_view rest = path.substr(mount.size());
    const std::size_t slash = rest.find('/');
    return slash != 0 && slash != std::string_view::npos && rest.substr(slash) == "/message/stream";
  }
  return false;
}

}  // namespace

std::optional<std::string> StreamTickets::grant(StreamTicket ticket, Clock::time_point now) {
  std::string token = core::random_token(kTicketBytes);
  std::lock_guard lock(mutex_);
  forget_expired(now);
  if (held_.size() >= kMaxStreamTickets) return std::nullopt;
  held_.insert_or_assign(core::sha256_hex(token), Held{std::move(ticket), now + kStreamTicketLifetime});
  return token;
}

std::optional<StreamTicket> StreamTickets::redeem(std::string_view ticket, std::string_view radur_id,
                                                  Clock::time_point now) {
  const std::string digest = core::sha256_hex(ticket);
  std::lock_guard lock(mutex_);
  forget_expired(now);
  const auto it = held_.find(digest);
  if (it == held_.end()) return std::nullopt;
  Held held = std::move(it->second);
  held_.erase(it);
  // Spent either way: a ticket tried on the wrong agent is not kept for a
  // second guess.
  if (held.ticket.radur_id != radur_id) return std::nullopt;
  return std::move(held.ticket);
}

void StreamTickets::forget_expired(Clock::time_point now) {
  std::erase_if(held_, [now](const auto& entry) { return entry.second.expires <= now; });
}

bool is_stream_ticket_request(const HttpRequest& request) {
  return request.method == "GET" && is_stream_route(request.path) &&
         chat::ws_query_param(request.query, kStreamTicketParam).has_value();
}

}  // namespace corvexa::api::routes::session
