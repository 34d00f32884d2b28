#pragma once

// The Idempotency-Key wrapper of the creating routes. A client that sends a
// key of its own choosing in "Idempotency-Key" may retry safely: the first
// request with a key reserves it, runs the operation and, when the operation
// succeeds (2xx), stores its answer for a day; a repeat with the same body
// gets that answer again without running the operation; a repeat with a
// different body, or one that arrives while the first still runs, is refused
// (409). Requests without the header run as if the wrapper were not there.
//
// Keys are scoped by the caller (its user id) and the route, so one caller's
// key never replays, blocks or probes another caller's answer, and a key used
// on one route means nothing on another.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/http/error_body.h"
#include "api/http/message.h"

namespace corvexa::memory {
class IdempotencyStore;
}

namespace corvexa::api {

// What an operation answers: a status and a JSON body.
struct JsonAnswer {
  unsigned status = 200;
  std::string body;
};
using IdempotentOperation = std::function<JsonAnswer(std::string_view body)>;

// The longest key accepted.
inline constexpr std::size_t kMaxIdempotencyKeyBytes = 255;

// The header's first value, or nothing when absent or not visible ASCII (an
// empty value is an empty text).
std::optional<std::string> extract_idempotency_key(const Headers& headers);

// The lower-case hex SHA-256 of the body bytes.
std::string hash_body(std::string_view body);

// An answer with `status`, content type "application/json" and `body`; 500
// "response build failed" (plain text) for a status outside 100 to 999.
HttpResponse build_json_response(unsigned status, std::string body);

// Runs `operation` on the request's body under the request's Idempotency-Key
// (see above). `route` names the route in the key's scope ("POST /agents");
// the caller is `request.user` (anonymous when none). `store` may be null:
// then a request that carries a key is refused with 503, since it could not
// be kept from running twice.
HttpResponse run_idempotent(memory::IdempotencyStore* store, const HttpRequest& request, std::string_view route,
                            const IdempotentOperation& operation);

}  // namespace corvexa::api
