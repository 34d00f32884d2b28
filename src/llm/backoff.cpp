#include "llm/backoff.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <random>

namespace corvexa::llm {

namespace {
// 2^16 times the base is far beyond the cap already.
constexpr std::uint32_t kMaxExponent = 16;
}  // namespace

std::chrono::milliseconds jittered_backoff(std::uint32_t n, std::chrono::milliseconds base,
                                           std::chrono::milliseconds hint) {
  using std::chrono::milliseconds;
  const auto exponent = std::min<std::uint32_t>(n == 0 ? 0 : n - 1, kMaxExponent);
  milliseconds delay = std::min<milliseconds>(base * (1LL << exponent), kMaxExponentialDelay);
  delay = std::max(delay, std::min<milliseconds>(hint, kMaxHintDelay));
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<long long> jitter(0, delay.count() / 2);
  return delay + milliseconds(jitter(rng));
}

bool sleep_unless_stopped(std::chrono::milliseconds delay, const std::stop_token& stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  return !cv.wait_for(lock, stop, delay, [] { return false; }) && !stop.stop_requested();
}

bool BackOff::wait_then_advance(std::chrono::milliseconds delay, const std::stop_token& stop) {
  if (!can_retry()) return false;
  if (!sleep_unless_stopped(delay, stop)) return false;
  ++attempt_;
  return true;
}

}  // namespace corvexa::llm
