/*
 * Meters requests in two middleware layers that share one RateLimitState and refuse with the same
 * kind of 429 answer. The login layer picks requests by the matched route template, so routing
 * must come before it; it counts an attempt for the client address, then for the account named in
 * the body, and holds both counts to one limit. The GCRA layer prices a request by method and path
 * and charges that price to the client address. Both resolve the client with the same proxy
 * settings and offer the tables a prune before using them.
 */
#include "api/middleware/rate_limit.h"

#include <algorithm>
#include <array>

#include "api/server/api_files.h"
#include "core/json.h"
#include "core/log.h"
#include "core/serde/json_value.h"
#include "core/text.h"

namespace corvexa::api {

namespace {

using core::log::Level;

constexpr std::int64_t kMinuteNs = 60'000'000'000;

// Route templates of the credential-checking endpoints, below "/api" and
// "/api/v1".
constexpr std::array<std::string_view, 9> kLoginRoutes = {
    "/auth/login",
    "/auth/login/{provider}",
    "/auth/dashboard-login",
    "/auth/introspect",
    "/auth/refresh",
    "/auth/callback",
    "/auth/passkey/authentication-options",
    "/auth/passkey/authentication-verify",
    "/approvals/totp/confirm",
};

// Keeps the slash after the prefix, so "/api/v1/auth/login" and "/api/auth/login" both give
// "/auth/login". The longer prefix is tested first because "/api/" also matches a v1 route and
// would leave "/v1/auth/login". A route outside both gives an empty view, which equals no login
// route.
std::string_view below_api(std::string_view route) {
  if (route.starts_with("/api/v1/")) return route.substr(7);
  if (route.starts_with("/api/")) return route.substr(4);
  return {};
}

// A reverse proxy on this host relays other machines' requests over loopback, so a forwarding
// header ends the exemption.
bool exempt_loopback(const IpAddress& client, const Headers& headers) {
  return client.is_loopback() && !has_forwarding_header(headers);
}

}  // namespace

HttpResponse rate_limit_response(std::string_view message, std::uint64_t retry_after_secs) {
  HttpResponse response = make_response(429, dump_json(Json{{"error", message}}), "application/json");
  response.headers.set("retry-after", std::to_string(retry_after_secs));
  return response;
}

bool has_forwarding_header(const Headers& headers) {
  return headers.contains("x-forwarded-for") || headers.contains("x-real-ip") || headers.contains("forwarded");
}

std::uint32_t request_cost(std::string_view method, std::string_view raw_path) {
  std::string path(raw_path);
  if (path.starts_with("/api/v1/")) {
    // Erasing three characters at index 4 turns "/api/v1/agents" into "/api/agents", so both
    // spellings cost the same.
    path.erase(4, 3);
  } else if (path == "/api/v1") {
    path = "/api";
  }
  if (path == "/api/health" || path == "/api/ready") return 1;
  if (method == "GET") {
    for (std::string_view p : {"/api/status", "/api/version", "/api/tools", "/api/providers", "/api/approvals/count",
                               "/api/media/providers", "/api/dashboard/snapshot"}) {
      if (path == p) return 1;
    }
    for (std::string_view p : {"/api/agents", "/api/skills", "/api/peers", "/api/config"}) {
      if (path == p) return 2;
    }
    if (path == "/api/usage") return 3;
    if (path.starts_with("/api/audit")) return 5;
    if (path.starts_with("/api/marketplace")) return 10;
    return 5;
  }
  if (method == "POST") {
    if (path == "/api/agents" || path == "/api/pairing/complete") return 50;
    // The first match decides, and this test and the next look anywhere in the path: a POST to
    // "/api/agents/7/message/run" costs 30, not 100.
    if (path.find("/message") != std::string::npos) return 30;
    if (path.find("/run") != std::string::npos) return 100;
    if (path == "/api/skills/install") return 50;
    if (path == "/api/skills/uninstall") return 10;
    if (path == "/api/migrate") return 100;
    return 5;
  }
  if (method == "PATCH") {
    const std::string_view prefix = "/api/agents/";
    // "/api/agents/7" has no slash after the prefix and costs 10; "/api/agents/7/name" has one and
    // costs 5.
    return path.starts_with(prefix) && path.find('/', prefix.size()) == std::string::npos ? 10 : 5;
  }
  return 5;
}

// At 500 a minute one cell is worth 120 ms and the tolerance is 499 cells, 59.88 s. A rate of 0 is
// raised to 1 and so does not switch the limiter off. The tolerance is computed from emission_ns_,
// which must therefore stay declared before tolerance_ns_.
GcraLimiter::GcraLimiter(std::uint32_t per_minute, Clock::time_point created)
    : emission_ns_(std::max<std::int64_t>(1, kMinuteNs / std::max<std::uint32_t>(per_minute, 1))),
      tolerance_ns_(emission_ns_ * (static_cast<std::int64_t>(std::max<std::uint32_t>(per_minute, 1)) - 1)),
      created_(created) {}

// Stores one number per key: the time, in nanoseconds since created_, at which its spent cells are
// all earned back. At 500 a minute, five requests of cost 100 at time 0 move it to 60 s; a sixth
// needs 60 + 11.88 - 59.88, so it is refused until 12 s.
bool GcraLimiter::check(const std::string& key, std::uint32_t cost, Clock::time_point now) {
  const std::int64_t t = std::chrono::duration_cast<std::chrono::nanoseconds>(now - created_).count();
  const std::int64_t weight = emission_ns_ * (static_cast<std::int64_t>(cost) - 1);
  // A cost above the per-minute rate can never fit, however long the key has been idle.
  if (weight > tolerance_ns_) return false;
  std::lock_guard lock(mutex_);
  const auto it = arrival_.find(key);
  const std::int64_t tat = it == arrival_.end() ? t : it->second;
  // The floor of 0 also refuses a `now` that lies before created_.
  if (t < std::max<std::int64_t>(0, tat + weight - tolerance_ns_)) return false;
  arrival_[key] = std::max(tat, t) + emission_ns_ + weight;
  return true;
}

void GcraLimiter::prune(Clock::time_point now) {
  const std::int64_t t = std::chrono::duration_cast<std::chrono::nanoseconds>(now - created_).count();
  std::lock_guard lock(mutex_);
  // check() treats an arrival time at or before `now` just like a missing key, so dropping it
  // changes no later decision.
  std::erase_if(arrival_, [t](const auto& entry) { return entry.second <= t; });
}

std::size_t GcraLimiter::size() const {
  std::lock_guard lock(mutex_);
  return arrival_.size();
}

// The window is fixed, not sliding: it opens with the key's first attempt, and later ones, refused
// ones included, raise the count without extending it. The first attempt at or after its end opens
// a new window with a count of 1.
std::uint32_t LoginAttempts::count(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto [it, fresh] = attempts_.try_emplace(key, now, 0);
  auto& [window_start, attempts] = it->second;
  if (now < window_start + kLoginWindow) {
    ++attempts;
  } else {
    window_start = now;
    attempts = 1;
  }
  return attempts;
}

void LoginAttempts::prune(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // The exact complement of the test in count(), so a dropped entry is one that count() would have
  // restarted anyway.
  std::erase_if(attempts_, [now](const auto& entry) { return now >= entry.second.first + kLoginWindow; });
}

std::size_t LoginAttempts::size() const {
  std::lock_guard lock(mutex_);
  return attempts_.size();
}

void RateLimitState::maybe_prune(GcraLimiter::Clock::time_point now) {
  {
    std::lock_guard lock(prune_mutex);
    if (now < last_prune + kPruneInterval) return;
    // Claimed under the lock before any pruning, so requests arriving meanwhile return at once.
    // The lock is released before the tables take their own mutexes.
    last_prune = now;
  }
  logins.prune(now);
  gcra.prune(now);
}

std::string login_address_key(const IpAddress& client) {
  return client.is_loopback() ? std::string("ip:loopback") : "ip:" + client.text();
}

std::optional<std::string> login_account_key(const HttpRequest& request) {
  if (request.body.empty()) return std::nullopt;
  const auto body = core::serde::parse_json_value(request.body);
  if (!body || !body->is_object()) return std::nullopt;
  const auto it = body->find("username");
  if (it == body->end() || !it->is_string()) return std::nullopt;
  const std::string name = core::ascii_lower(core::trim_white_space(it->get_ref<const std::string&>()));
  if (name.empty()) return std::nullopt;
  // The prefix keeps accounts apart from the "ip:" keys in the same table, even when a user name
  // looks like an address.
  return "account:" + name;
}

bool is_login_attempt(const HttpRequest& request, const std::function<bool(std::string_view)>& approval_needs_totp) {
  if (!request.matched_route) return false;
  const std::string_view route = below_api(*request.matched_route);
  if (std::find(kLoginRoutes.begin(), kLoginRoutes.end(), route) != kLoginRoutes.end()) return true;
  if (route == "/approvals/{id}/approve" && approval_needs_totp) {
    const auto id = request.param("id");
    // Only an approval that would verify a code counts as a login attempt; without the callback or
    // the captured id the route is not limited here.
    return id && approval_needs_totp(percent_decode(*id));
  }
  return false;
}

Middleware login_rate_limit_layer(std::shared_ptr<RateLimitState> state) {
  return [state = std::move(state)](HttpRequest& request, const Next& next) {
    const RateLimitSettings& settings = state->settings;
    if (!is_login_attempt(request, settings.approval_needs_totp)) return next(request);
    if (settings.auth_rate_limit_per_ip == 0) return next(request);
    const IpAddress client = resolve_from_request(request, settings.trusted_proxies, settings.trust_forwarded_for);
    const auto now = GcraLimiter::Clock::now();
    state->maybe_prune(now);
    // The address first: an attempt its limit refuses reaches no handler,
    // so it is not counted against the account it names.
    std::string_view limited_by;
    // With a limit of 10 the tenth attempt passes and the eleventh is refused. The account count
    // adds up over all addresses, so an eleventh attempt on one account is refused even from a new
    // address.
    if (state->logins.count(login_address_key(client), now) > settings.auth_rate_limit_per_ip) {
      limited_by = "address";
    } else if (const auto account = login_account_key(request);
               account && state->logins.count(*account, now) > settings.auth_rate_limit_per_ip) {
      limited_by = "account";
    }
    if (limited_by.empty()) return next(request);
    core::log::event(Level::Warn, "Auth rate limit exceeded",
                     {{"ip", client.text()},
                      {"limited_by", limited_by},
                      {"path", request.path},
                      {"max_attempts", settings.auth_rate_limit_per_ip}});
    // Announces the whole window of 900 seconds, not what is left of it.
    return rate_limit_response("Too many login attempts. Please wait before trying again.", kLoginWindow.count());
  };
}

Middleware gcra_rate_limit_layer(std::shared_ptr<RateLimitState> state) {
  return [state = std::move(state)](HttpRequest& request, const Next& next) {
    const std::string_view path = request.path;
    if (path == "/" || path == "/favicon.ico" || path == "/logo.png" || path.starts_with("/dashboard/") ||
        path.starts_with("/locales/")) {
      return next(request);
    }
    const RateLimitSettings& settings = state->settings;
    const IpAddress client = resolve_from_request(request, settings.trusted_proxies, settings.trust_forwarded_for);
    if (exempt_loopback(client, request.headers)) return next(request);
    const auto now = GcraLimiter::Clock::now();
    state->maybe_prune(now);
    const std::uint32_t cost = request_cost(request.method, path);
    const std::string ip = client.text();
    // A refused request is not charged, so retrying does not lengthen the wait.
    if (!state->gcra.check(ip, cost, now)) {
      core::log::event(Level::Warn, "GCRA rate limit exceeded", {{"ip", ip}, {"cost", cost}, {"path", request.path}});
      return rate_limit_response("Rate limit exceeded", settings.retry_after_secs);
    }
    return next(request);
  };
}

}  // namespace corvexa::api
