#pragma once

// The two request rate limits: the login limit (attempts per client address
// and per account in a 15-minute window on the routes that check a
// credential) and the per-address GCRA budget of cost units per minute. The
// GCRA budget lets a loopback client without forwarding headers through; the
// login limit counts loopback callers too, all of 127.0.0.0/8 and ::1 as one
// address, since a guessing client on this host is still guessing. Both
// refuse with 429, a "retry-after" in seconds and {"error": text}. Their tables are shared by
// all requests, each behind its own mutex; entries that no longer decide
// anything are pruned at most once a minute.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "api/middleware/client_ip.h"
#include "api/middleware/pipeline.h"

namespace corvexa::api {

inline constexpr std::chrono::seconds kLoginWindow{900};
inline constexpr std::chrono::seconds kPruneInterval{60};

HttpResponse rate_limit_response(std::string_view message, std::uint64_t retry_after_secs);

// True when any of "x-forwarded-for", "x-real-ip" or "forwarded" is present.
bool has_forwarding_header(const Headers& headers);

// The cost in cells of a request to `path` with `method`.
std::uint32_t request_cost(std::string_view method, std::string_view path);

// A keyed GCRA limiter: `per_minute` cells a minute per key, burst the same.
// Safe from any thread.
class GcraLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  explicit GcraLimiter(std::uint32_t per_minute, Clock::time_point created = Clock::now());

  // Takes `cost` cells for `key` at `now`; false (state unchanged) when they
  // do not fit.
  bool check(const std::string& key, std::uint32_t cost, Clock::time_point now = Clock::now());
  // Drops keys whose arrival time lies in the past at `now`.
  void prune(Clock::time_point now);
  std::size_t size() const;

 private:
  const std::int64_t emission_ns_;
  const std::int64_t tolerance_ns_;
  const Clock::time_point created_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::int64_t> arrival_;  // guarded by mutex_
};

// The login attempt table. Safe from any thread.
class LoginAttempts {
 public:
  using Clock = std::chrono::steady_clock;
  // Counts one attempt of `key` at `now`; answers the count in its window.
  std::uint32_t count(const std::string& key, Clock::time_point now = Clock::now());
  void prune(Clock::time_point now);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::pair<Clock::time_point, std::uint32_t>> attempts_;  // guarded by mutex_
};

// The login table's key of a client address: "ip:<address>", and one
// "ip:loopback" for every loopback address, so a client cycling through
// 127.x addresses shares one budget.
std::string login_address_key(const IpAddress& client);

// The login table's key of the account a sign-in attempt names:
// "account:<name>" for the "username" member of a JSON object body, trimmed
// and lower-cased so that spellings of one name share a budget; none when
// the body names no account.
std::optional<std::string> login_account_key(const HttpRequest& request);

struct RateLimitSettings {
  std::uint32_t api_requests_per_minute = 500;
  std::uint64_t retry_after_secs = 60;
  // Attempts per address, and as many per account, in kLoginWindow; 0: login limit off.
  std::uint32_t auth_rate_limit_per_ip = 10;
  bool trust_forwarded_for = false;
  TrustedProxies trusted_proxies;
  // Whether approving the pending approval `id` would verify a TOTP code.
  std::function<bool(std::string_view id)> approval_needs_totp;
};

// True when the routed request checks a credential. The route template the
// router matched decides (so a trailing or doubled slash, which matches no
// route, cannot dodge the limit); the approval id is the route's capture.
bool is_login_attempt(const HttpRequest& request, const std::function<bool(std::string_view)>& approval_needs_totp);

struct RateLimitState {
  explicit RateLimitState(RateLimitSettings s) : settings(std::move(s)), gcra(settings.api_requests_per_minute) {}
  RateLimitSettings settings;
  LoginAttempts logins;
  GcraLimiter gcra;
  std::mutex prune_mutex;
  GcraLimiter::Clock::time_point last_prune = GcraLimiter::Clock::now();  // guarded by prune_mutex
  // Prunes both tables when kPruneInterval has passed since the last prune.
  void maybe_prune(GcraLimiter::Clock::time_point now);
};

Middleware login_rate_limit_layer(std::shared_ptr<RateLimitState> state);
Middleware gcra_rate_limit_layer(std::shared_ptr<RateLimitState> state);

}  // namespace corvexa::api
