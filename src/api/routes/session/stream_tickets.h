#pragma once

// One-time tickets for the streamed message route, so that a browser's
// EventSource (a GET that can carry no credential header) can run a turn. A
// caller with a credential hands the message over first (POST
// "/agents/{id}/message/stream/ticket"); the answer's ticket, put in the
// query of a GET of "/agents/{id}/message/stream", runs that message once,
// as that caller, within the ticket's lifetime. A ticket is an unguessable
// bearer of one prepared request: it is never stored in the clear (the
// store keys by its digest), it opens nothing but its own message, and a
// cross-site page cannot obtain one (the POST is a JSON request that needs
// the credential).
//
// Threading: StreamTickets is safe from any thread.

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "api/http/message.h"

namespace corvexa::api::routes::session {

// How long a ticket may wait for its GET.
inline constexpr std::chrono::seconds kStreamTicketLifetime{60};
// Tickets held at once; a full store refuses new ones until some are used
// or expire.
inline constexpr std::size_t kMaxStreamTickets = 1024;
// The query parameter of the GET that names the ticket.
inline constexpr std::string_view kStreamTicketParam = "ticket";

// What a ticket stands for: the agent, the caller and the message body.
struct StreamTicket {
  std::string radur_id;
  std::optional<AuthenticatedApiUser> user;
  CallerTrust trust;
  std::string body;  // the JSON body of the message, as the caller sent it
  std::string language;
};

class StreamTickets {
 public:
  using Clock = std::chrono::steady_clock;

  // A new ticket for `ticket`; nothing when the store is full.
  std::optional<std::string> grant(StreamTicket ticket, Clock::time_point now = Clock::now());
  // The ticket's request, once: it is forgotten as it is redeemed. Nothing
  // for an unknown, used or expired ticket, or one granted for another agent.
  std::optional<StreamTicket> redeem(std::string_view ticket, std::string_view radur_id,
                                     Clock::time_point now = Clock::now());

 private:
  struct Held {
    StreamTicket ticket;
    Clock::time_point expires;
  };
  void forget_expired(Clock::time_point now);  // mutex_ held

  std::mutex mutex_;
  std::map<std::string, Held, std::less<>> held_;  // by the ticket's digest; guarded by mutex_
};

// Whether `request` is a GET of the streamed message route that names a
// ticket: such a request carries its credential in the ticket, which the
// route itself checks.
bool is_stream_ticket_request(const HttpRequest& request);

}  // namespace corvexa::api::routes::session
