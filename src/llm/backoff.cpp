/*
 * Computes the wait between attempts of one call, sleeps it out in a way a stop token can cut
 * short, and sorts transport failures into retryable or not. BackOff checks attempts and deadline
 * before it sleeps, and counts the next attempt only after a full wait. The one piece of shared
 * state is an atomic counter, so the free functions take no common lock.
 */
#include "llm/backoff.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "core/http/http_client.h"
#include "llm/provider_error_text.h"

namespace corvexa::llm {

namespace {

// Raised on every jittered_backoff; only decorrelates calls of one clock tick.
std::atomic<std::uint64_t> g_jitter_counter{0};

// The golden-ratio multiplier and Knuth's 64-bit LCG constants.
constexpr std::uint64_t kGoldenGamma = 11400714819323198485ULL;
constexpr std::uint64_t kLcgMultiplier = 6364136223846793005ULL;
constexpr std::uint64_t kLcgIncrement = 1442695040888963407ULL;
constexpr double kMaxJitterShare = 0.5;

// The result lies in [0, 0.5): the top 32 bits of y scaled by 2^-32 stay below 1, so the outer min
// never takes effect.
double jitter_share() {
  const std::uint64_t c = g_jitter_counter.fetch_add(1, std::memory_order_relaxed);
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  const std::uint64_t t = ns < 0 ? 0 : static_cast<std::uint64_t>(ns % 1'000'000'000);
  const std::uint64_t x = t ^ (c * kGoldenGamma);
  const std::uint64_t y = x * kLcgMultiplier + kLcgIncrement;
  const double u = static_cast<double>(y >> 32) * 0x1p-32;
  return std::min(u * kMaxJitterShare, 1.0);
}

}  // namespace

std::chrono::milliseconds jittered_backoff(std::uint32_t n, std::chrono::milliseconds base,
                                           std::chrono::milliseconds hint) {
  using std::chrono::milliseconds;
  using Seconds = std::chrono::duration<double>;
  // 0 is handled apart because n - 1 would wrap. With a 2 s base, n = 3 gives 2 * 2^2 = 8 s, and n
  // = 6 gives 64 s, cut to 60 s.
  const int exponent = static_cast<int>(n == 0 ? 0 : n - 1);
  // Computed in double so that a large exponent saturates at the cap.
  const double exponential = std::min(Seconds(base).count() * std::exp2(exponent),
                                      Seconds(kMaxExponentialDelay).count());
  const milliseconds exponential_part = std::chrono::duration_cast<milliseconds>(Seconds(exponential));
  const milliseconds delay = std::max(exponential_part, std::min(hint, kMaxHintDelay));
  // Jitter is added after the caps, so a 60 s delay can grow to just under 90 s.
  const auto jitter = std::chrono::duration_cast<milliseconds>(Seconds(Seconds(delay).count() * jitter_share()));
  return delay + jitter;
}

bool transport_error_is_retryable(const core::http::HttpError& error) {
  using K = core::http::HttpErrorKind;
  switch (error.kind) {
    case K::Timeout:
    case K::Connect:
    case K::Proxy:
    case K::Tls:
    case K::Transfer:
      return true;
    default:
      return is_transient(error.display());
  }
}

bool sleep_unless_stopped(std::chrono::milliseconds delay, const std::stop_token& stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // The predicate is constantly false, so a spurious wake-up goes back to waiting and wait_for
  // returns false on time-out and on stop alike; the last test tells the two apart.
  return !cv.wait_for(lock, stop, delay, [] { return false; }) && !stop.stop_requested();
}

bool BackOff::wait_then_advance(std::chrono::milliseconds delay, const std::stop_token& stop) {
  if (!can_retry() || !fits(delay)) return false;
  if (!sleep_unless_stopped(delay, stop)) return false;
  ++attempt_;
  return true;
}

}  // namespace corvexa::llm
