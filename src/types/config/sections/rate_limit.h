#pragma once

// The `[rate_limit]` section: the per-IP budget of the API's request limiter
// and its "Retry-After" value, the login endpoints' per-IP budget, and the
// limits of WebSocket connections (count per IP, message rates, idle and ping
// timing, debounce of streamed text). Read by the API server when it builds
// its middleware and when it accepts a socket. A plain value.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/serde/describe.h"

namespace corvexa::types {

struct RateLimitConfig {
  std::uint32_t api_requests_per_minute = 500;  // GCRA budget per IP
  std::uint64_t retry_after_secs = 60;
  std::size_t max_ws_per_ip = 5;
  std::uint32_t ws_messages_per_minute = 10;
  std::uint32_t ws_terminal_messages_per_minute = 3600;  // one message per keystroke
  std::uint64_t ws_idle_timeout_secs = 1800;
  std::uint64_t ws_ping_interval_secs = 30;  // 0: no pings
  std::uint64_t ws_debounce_ms = 100;
  std::size_t ws_debounce_chars = 200;
  std::uint32_t auth_rate_limit_per_ip = 10;  // per 15 minutes; 0: no login limiter
  // Serving limits of this daemon beyond the API limiter, written only when
  // set: the cap on open connections (none: the descriptor-derived cap) and
  // the threads of the handler pool's waiting lane (none: its default).
  std::optional<std::uint64_t> max_connections;
  std::optional<std::uint64_t> max_waiting_requests;

  friend bool operator==(const RateLimitConfig&, const RateLimitConfig&) = default;
};

constexpr auto serde_describe(serde::Tag<RateLimitConfig>) {
  using serde::field;
  using R = RateLimitConfig;
  return serde::record<R>("RateLimitConfig", field("api_requests_per_minute", &R::api_requests_per_minute),
                          field("retry_after_secs", &R::retry_after_secs),
                          field("max_ws_per_ip", &R::max_ws_per_ip).expect_as("usize"),
                          field("ws_messages_per_minute", &R::ws_messages_per_minute),
                          field("ws_terminal_messages_per_minute", &R::ws_terminal_messages_per_minute),
                          field("ws_idle_timeout_secs", &R::ws_idle_timeout_secs),
                          field("ws_ping_interval_secs", &R::ws_ping_interval_secs),
                          field("ws_debounce_ms", &R::ws_debounce_ms),
                          field("ws_debounce_chars", &R::ws_debounce_chars).expect_as("usize"),
                          field("auth_rate_limit_per_ip", &R::auth_rate_limit_per_ip),
                          field("max_connections", &R::max_connections).omit_if_none(),
                          field("max_waiting_requests", &R::max_waiting_requests).omit_if_none())
      .defaults_from_record()
      .surplus_fewer_in_array();
}

}  // namespace corvexa::types
