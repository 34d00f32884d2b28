#pragma once
// The retry policy every model driver uses between attempts of one call: how
// many attempts are left, how long to wait before the next one (exponential,
// with jitter, raised to a provider's hint), and a wait that ends early when
// the call is cancelled, and which transport failures deserve another
// attempt. One BackOff belongs to one call; not for concurrent use. The free
// functions may be called from any thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>

namespace corvexa::core::http {
struct HttpError;
}  // namespace corvexa::core::http

namespace corvexa::llm {

// The base of the exponential wait after a transport failure, a rate limit or
// an empty stream.
inline constexpr std::chrono::milliseconds kRetryBaseDelay{2000};
// The exponential part of a wait never exceeds this.
inline constexpr std::chrono::milliseconds kMaxExponentialDelay{60'000};
// A provider's own hint is followed up to this.
inline constexpr std::chrono::milliseconds kMaxHintDelay{300'000};
// The time one model call may spend waiting to retry, whatever its attempt
// count: a provider that keeps refusing is answered as refusing once this
// is spent, instead of after minutes of hidden waits.
inline constexpr std::chrono::seconds kRetryTimeBudget{60};

using RetryClock = std::chrono::steady_clock;

// The wait before retry `n` (1 for the first; 0 counts as 1): base * 2^(n-1)
// capped at kMaxExponentialDelay, raised to `hint` (capped at kMaxHintDelay)
// when that is larger, plus a jitter share in [0, 0.5) of it, so the answer
// lies in [delay, 1.5 * delay). The share mixes the clock's nanoseconds with a
// process-wide call counter, so two waits computed in the same clock tick
// still differ; no random generator is involved and nothing is allocated.
std::chrono::milliseconds jittered_backoff(std::uint32_t n, std::chrono::milliseconds base,
                                           std::chrono::milliseconds hint);

// Whether a failure of the transport itself (no HTTP status received)
// deserves another attempt: time-outs, failed connections (proxy and TLS
// failures included) and failures while the request was on the wire always;
// anything else only when its text looks transient (is_transient).
bool transport_error_is_retryable(const core::http::HttpError& error);

// Waits `delay` unless `stop` fires first; false when it fired (before or
// during the wait).
bool sleep_unless_stopped(std::chrono::milliseconds delay, const std::stop_token& stop);

class BackOff {
 public:
  // A call that may send its request at most `max_retries` + 1 times, and
  // whose waits before a retry must end by `deadline` (kRetryTimeBudget from
  // now when none is given).
  explicit BackOff(std::uint32_t max_retries, std::chrono::milliseconds base = kRetryBaseDelay,
                   std::optional<RetryClock::time_point> deadline = std::nullopt)
      : max_retries_(max_retries), base_(base), deadline_(deadline.value_or(RetryClock::now() + kRetryTimeBudget)) {}

  // The index of the current attempt, from 0.
  std::uint32_t attempt() const { return attempt_; }
  std::uint32_t max_retries() const { return max_retries_; }
  // Whether another attempt may follow the current one: attempts are left
  // and the time budget is not spent.
  bool can_retry() const { return attempt_ < max_retries_ && RetryClock::now() < deadline_; }
  // Whether a wait of `delay` before the next attempt ends within the budget.
  bool fits(std::chrono::milliseconds delay) const { return RetryClock::now() + delay <= deadline_; }

  // The wait before the next attempt: jittered_backoff of the next attempt's
  // number with this policy's base and `hint`.
  std::chrono::milliseconds next_delay(std::chrono::milliseconds hint = {}) const {
    return jittered_backoff(attempt_ + 1, base_, hint);
  }

  // Waits `delay` (honouring `stop`) and moves to the next attempt. False,
  // without moving on, when the call was cancelled, no attempt is left or
  // the wait would end past the budget.
  bool wait_then_advance(std::chrono::milliseconds delay, const std::stop_token& stop);

 private:
  std::uint32_t max_retries_;
  std::chrono::milliseconds base_;
  RetryClock::time_point deadline_;
  std::uint32_t attempt_ = 0;
};

}  // namespace corvexa::llm
