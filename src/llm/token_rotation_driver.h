#pragma once
// A driver that spreads one provider's traffic over several API keys, each
// with its own inner driver. A call goes to the next key that is not cooling
// down; when the provider answers that this key is spent or refused, the key
// cools down for as long as the error suggests and the same request goes to
// the next key. Such failures reach the caller only once every key was tried
// or is cooling down; any other error is returned at once. There is no retry
// of its own beyond this rotation.
//
// Shared by every agent using the provider; calls run concurrently. The slot
// list never changes length; cooldowns are guarded by slots_mutex_, which is
// never held across an inner call; the cursor is atomic, so concurrent calls
// may start at the same key.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "llm/llm_driver.h"

namespace corvexa::llm {

class TokenRotationDriver final : public LlmDriver {
 public:
  static constexpr std::string_view kEmptyPoolMessage = "TokenRotationDriver requires at least one driver";
  // Cooldowns, in milliseconds.
  static constexpr std::uint64_t kRateLimitedFloorMs = 30'000;
  static constexpr std::uint64_t kOverloadedFloorMs = 10'000;
  static constexpr std::uint64_t kDefaultCooldownMs = 300'000;
  // Past a named reset hour, the key rests this much longer.
  static constexpr std::uint64_t kResetMarginMs = 300'000;

  // One key per (inner driver, profile name) pair, in order. An empty list is
  // a programming error: std::invalid_argument with kEmptyPoolMessage.
  TokenRotationDriver(std::vector<std::pair<std::shared_ptr<LlmDriver>, std::string>> keys, std::string provider);

  CompletionResult complete(CompletionRequest request) override;
  CompletionResult stream(CompletionRequest request, StreamSender events) override;

  // Whether an error means this key is spent or refused.
  static bool should_rotate(const LlmError& error);
  // The UTC hour 0 to 23 named after "resets " in a RateLimited message
  // ("resets 5pm" gives 17); none otherwise.
  static std::optional<std::uint32_t> parse_reset_hour(const LlmError& error);
  // How long the key rests after `error`, seen at UTC hour `hour_now`.
  static std::uint64_t cooldown_from_error(const LlmError& error, std::uint32_t hour_now);
  // Whether `candidate` names a reset hour strictly sooner than `kept`'s.
  static bool resets_sooner(const LlmError& kept, const LlmError& candidate, std::uint32_t hour_now);

  // For tests: the key's cooldown end, wall-clock ms since the epoch.
  std::uint64_t cooldown_until_ms(std::size_t slot) const;

 private:
  struct KeySlot {
    std::string profile;
    std::shared_ptr<LlmDriver> driver;
    std::uint64_t cooldown_until_ms = 0;
  };
  // One call of a slot's driver; sets its flag when output reached the caller.
  using AttemptFn = std::function<CompletionResult(LlmDriver& driver, bool& output_sent)>;

  CompletionResult rotate(const AttemptFn& attempt, bool streaming);
  std::optional<std::size_t> next_available() const;
  void mark_exhausted(std::size_t slot, std::uint64_t cooldown_ms);

  // Constant after construction.
  const std::string provider_;

  // Cooldowns below are guarded by slots_mutex_; the list itself never changes.
  mutable std::shared_mutex slots_mutex_;
  std::vector<KeySlot> slots_;
  std::atomic<std::size_t> cursor_{0};
};

}  // namespace corvexa::llm
