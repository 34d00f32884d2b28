#pragma once

// The server's own view of one HTTP exchange: a request and a response as
// plain values, so that the router, the middleware and the handlers never see
// Beast or Asio types. The server (server/http_server.cpp) converts between
// these and the wire.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/auth/api_user.h"

namespace corvexa::api {

struct Route;
struct SsoRequestContext;

// Header fields in arrival (or insertion) order. Names compare without regard
// to ASCII case; values are kept as given. A plain value.
class Headers {
 public:
  // The first value of `name`, or nothing.
  std::optional<std::string_view> get(std::string_view name) const;
  // Every value of `name`, in order.
  std::vector<std::string_view> get_all(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }
  // Replaces every value of `name` by this one.
  void set(std::string_view name, std::string_view value);
  // Adds one more value of `name`.
  void add(std::string_view name, std::string_view value);
  void remove(std::string_view name);

  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// How much of the request body the server read before the request entered
// the pipeline.
enum class BodyState : std::uint8_t {
  Complete,  // `body` holds the whole body
  TooLarge,  // the body is larger than anything a route accepts: not (fully) read
};

// Who holds the other end of a request's connection, as the kernel's socket
// table told the server when it accepted it (once per connection, so every
// request of a kept-alive connection carries the same record). Looked up only
// for loopback peers; `uid` stays empty when there was no lookup or it found
// nothing, which the owner rule reads as "not the owner".
struct PeerCredential {
  std::optional<std::uint32_t> uid;  // the user that owns the peer's socket
  std::uint64_t socket_inode = 0;    // the peer socket's inode; 0 when unknown
  bool tool_child = false;           // held by a process an agent's tool started
};

// One request as the pipeline sees it. Not shared between threads.
struct HttpRequest {
  std::string method;  // as sent, such as "GET"
  std::string target;  // path and query as sent
  std::string path;    // the target before "?"
  std::string query;   // the text after "?", without it
  unsigned version = 11;  // 10 or 11
  Headers headers;
  std::string body;
  BodyState body_state = BodyState::Complete;
  std::optional<std::uint64_t> declared_length;  // Content-Length, when sent and readable

  // The TCP peer, as address text ("127.0.0.1", "::1"); empty without a connection.
  std::string peer_address;
  PeerCredential peer_credential;

  // Set by the router before the middleware runs: the route that matched,
  // its template ("/api/agents/{id}") and its captured parameters.
  const Route* route = nullptr;
  std::optional<std::string> matched_route;
  std::vector<std::pair<std::string, std::string>> params;

  // The language chosen for error texts, "en" or "ru".
  std::string language = "en";

  // Set by the authentication layer: the caller, when a credential (or a
  // credential-less admission) names one, and how a root caller got in.
  std::optional<AuthenticatedApiUser> user;
  CallerTrust trust;
  // Set by the single-sign-on layer when a provider accepted the bearer
  // token: its claims and the role and groups they map to.
  std::shared_ptr<const SsoRequestContext> sso;

  // The captured parameter `name`, or nothing.
  std::optional<std::string_view> param(std::string_view name) const;
};

// A response body written piece by piece after the head has gone out (Server-
// Sent Events). The server calls next() on a thread of its own, one call at a
// time, and writes each piece as soon as it is answered.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  // Blocks until the next piece is ready; nothing once the body has ended.
  // `stop` is requested when the client has gone away or the server stops;
  // the stream should then end soon.
  virtual std::optional<std::string> next(std::stop_token stop) = 0;
};

// One response. Handlers set `radur_id` / `session_id` when the answer
// concerns one agent or session; request logging reports them.
struct HttpResponse {
  unsigned status = 200;
  Headers headers;
  std::string body;
  std::optional<std::string> radur_id;
  std::optional<std::string> session_id;
  // Set by a layer that answered without reading the request body: the
  // connection cannot carry another request after this one.
  bool close_connection = false;
  // When set, the body is produced by the stream (sent chunked, and the
  // connection closes after it); `body` is then not sent.
  std::shared_ptr<BodyStream> stream;
};

// True when every byte is visible ASCII (0x20 to 0x7E) or a tab.
bool is_visible_ascii(std::string_view text);

// A response with `status`, the body and a Content-Type.
HttpResponse make_response(unsigned status, std::string body, std::string_view content_type);

}  // namespace corvexa::api
