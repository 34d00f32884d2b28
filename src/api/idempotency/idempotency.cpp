/*
 * Wraps an operation so that a keyed request is reserved in the store, run, and then either
 * completed or released. run_idempotent validates the key and reserves it; if a record already
 * exists, it answers from that record and does not run the operation. On a fresh reservation, the
 * token from reserve() goes along with the later complete() or release(), and ReservationGuard
 * covers an operation that fails or throws. Store failures before the operation give 503; after it
 * they are only logged.
 */
#include "api/idempotency/idempotency.h"

#include "core/digest.h"
#include "core/json.h"
#include "core/log.h"
#include "memory/idempotency_store.h"

namespace corvexa::api {

namespace {

using core::log::Level;

constexpr std::string_view kTarget = "corvexa_api::idempotency";
constexpr std::string_view kInvalid = "idempotency_key_invalid";

HttpResponse refusal(unsigned status, std::string_view code, std::string_view message) {
  return build_json_response(status, flat_json_error(code, message));
}

HttpResponse store_unavailable() {
  return refusal(503, "idempotency_store_unavailable", "Idempotency storage is unavailable");
}

void log_error(std::string_view message, std::string_view key, std::string_view error) {
  core::log::event(Level::Error, message, {{"target", kTarget}, {"key", key}, {"error", error}});
}

// Gives the reservation back unless disarmed, also when the operation throws.
class ReservationGuard {
 public:
  // Keeps its own strings but only a reference to the store, which must outlive the guard.
  ReservationGuard(memory::IdempotencyStore& store, std::string key, std::string body_hash, std::string token)
      : store_(store), key_(std::move(key)), body_hash_(std::move(body_hash)), token_(std::move(token)) {}
  // A copy would release the same reservation a second time.
  ReservationGuard(const ReservationGuard&) = delete;
  ReservationGuard& operator=(const ReservationGuard&) = delete;
  ~ReservationGuard() {
    if (!armed_) return;
    // Reached after a non-2xx answer or a throw. A failed release is only logged, since a
    // destructor has no way to change the answer.
    if (auto released = store_.release(key_, body_hash_, token_); !released) {
      log_error("failed to release abandoned idempotency reservation", key_, released.error().display());
    }
  }
  void disarm() { armed_ = false; }

 private:
  memory::IdempotencyStore& store_;
  std::string key_;
  std::string body_hash_;
  std::string token_;
  bool armed_ = true;
};

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::string> extract_idempotency_key(const Headers& headers) {
  const auto value = headers.get("idempotency-key");
  if (!value || !is_visible_ascii(*value)) return std::nullopt;
  return std::string(*value);
}

std::string hash_body(std::string_view body) { return core::sha256_hex(body); }

HttpResponse build_json_response(unsigned status, std::string body) {
  if (status < 100 || status > 999) return make_response(500, "response build failed", "text/plain; charset=utf-8");
  return make_response(status, std::move(body), "application/json");
}

HttpResponse run_idempotent(memory::IdempotencyStore* store, const HttpRequest& request, std::string_view route,
                            const IdempotentOperation& operation) {
  // Without a key the store is not touched, so a null store does not matter on this path.
  const auto header = extract_idempotency_key(request.headers);
  if (!header) {
    JsonAnswer answer = operation(request.body);
    return build_json_response(answer.status, std::move(answer.body));
  }
  const std::string_view key = trim_blanks(*header);
  if (key.empty()) return refusal(400, kInvalid, "Idempotency-Key must not be empty");
  if (key.size() > kMaxIdempotencyKeyBytes) return refusal(400, kInvalid, "Idempotency-Key exceeds 255 bytes");
  // extract_idempotency_key has already dropped values with bytes outside visible ASCII and tab,
  // so what is left to refuse here is a blank inside the key, such as "a b".
  for (const char c : key) {
    if (c < 0x21 || c > 0x7E) return refusal(400, kInvalid, "Idempotency-Key must be printable ASCII");
  }
  // Tested after the key, so a malformed key gets its 400 even without a store.
  if (store == nullptr) return store_unavailable();

  const std::string caller = request.user ? request.user->user_id.to_string() : std::string("anonymous");
  std::string scoped = caller;
  // For an anonymous caller, route "POST /agents" and key "k1" this gives "anonymous POST /agents
  // k1". The key comes last and holds no blank, so the last space marks where it begins.
  scoped.append(" ").append(route).append(" ").append(key);
  const std::string body_hash = hash_body(request.body);

  auto reserved = store->reserve(scoped, body_hash);
  if (!reserved) {
    log_error("idempotency reservation failed", key, reserved.error().display());
    return store_unavailable();
  }
  if (const auto* existing = std::get_if<memory::Existing>(&*reserved)) {
    const auto& record = existing->record;
    // The body is compared before the state, so a different body gets the conflict answer even
    // while the first request still runs.
    if (record.body_hash != body_hash) {
      return refusal(409, "idempotency_key_conflict", "Idempotency-Key was reused with a different request body");
    }
    // Status 0 marks a record that is reserved but has no answer yet.
    if (record.response_status == 0) {
      return refusal(409, "idempotency_key_in_use", "A request with this Idempotency-Key is already in progress");
    }
    // A stored status that cannot be sent is treated as a store failure; the operation is not run
    // again.
    if (record.response_status < 100 || record.response_status > 999) {
      core::log::event(Level::Error, "idempotency cache contains an invalid HTTP status",
                       {{"target", kTarget}, {"key", key}, {"status", record.response_status}});
      return store_unavailable();
    }
    return build_json_response(record.response_status, record.response_body);
  }

  const std::string token = std::get<memory::Reserved>(*reserved).token;
  // Must exist before the operation runs, because from here until disarm() each way out has to
  // give the reservation back.
  ReservationGuard guard(*store, scoped, body_hash, token);
  JsonAnswer answer = operation(request.body);
  // Only success is recorded. After a 422 or 500 the guard stays armed and releases the key on
  // return.
  if (answer.status >= 200 && answer.status <= 299) {
    // The operation has taken effect: its answer goes out whatever happens to
    // the record. A record that could not be completed stays in flight until
    // it expires, so a retry is refused rather than run a second time.
    guard.disarm();
    // The cast cannot truncate, as the status is within 200 to 299 here. The body is still needed
    // for the answer below, so it is not moved.
    if (auto completed = store->complete(scoped, body_hash, token, static_cast<std::uint16_t>(answer.status),
                                         answer.body);
        !completed) {
      log_error("idempotency completion failed", key, completed.error().display());
    }
    // Expired records are pruned after successful keyed requests; a failure leaves the answer
    // unchanged.
    if (auto pruned = store->prune_expired(); !pruned) {
      core::log::event(Level::Debug, "idempotency prune_expired failed",
                       {{"target", kTarget}, {"error", pruned.error().display()}});
    }
  }
  return build_json_response(answer.status, std::move(answer.body));
}

}  // namespace corvexa::api
