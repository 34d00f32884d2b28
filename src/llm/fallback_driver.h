#pragma once

// The driver in front of an agent turn whose provider chain has two or more
// members. Each call tries the slots in health order: the configured first
// slot while it is healthy, other healthy slots by falling latency estimate,
// failing slots last until they are forgiven five minutes after their last
// failure. Slots whose provider is marked in the exhaustion store are skipped
// without a call, and rate-limit, quota and credential failures mark their
// provider there for every holder of the store. A slot is never retried
// within a call: every failure moves on to the next slot.
//
// One driver serves many concurrent calls; the slots' health fields are
// atomics and the slot list never changes after construction (configure with
// the with_* functions before sharing the driver).

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "llm/exhaustion_store.h"
#include "llm/llm_driver.h"

namespace corvexa::llm {

// One slot: an inner driver, the model and provider it serves, and its health.
struct DriverEntry {
  std::string model;     // written into the request; empty keeps the request's model
  std::string provider;  // for the exhaustion store, logs and attribution; empty is never looked up or marked
  std::optional<std::uint32_t> output_cap;  // upper bound for the request's max_tokens
  std::shared_ptr<LlmDriver> driver;
  // A moving average of successful call durations plus a penalty per failure;
  // 0 means never measured.
  std::atomic<std::uint64_t> latency_ms{0};
  std::atomic<std::uint64_t> consecutive_errors{0};
  std::atomic<std::uint64_t> last_failure_ms{0};  // wall clock, ms since the epoch; 0 means never
};

class FallbackDriver final : public LlmDriver {
 public:
  struct Member {
    std::shared_ptr<LlmDriver> driver;
    std::string model;
    std::string provider;
  };

  // Slot k serves members[k]; slot 0 is the primary. An empty list is a
  // programming error: std::invalid_argument with kEmptyChainMessage.
  explicit FallbackDriver(std::vector<Member> members);
  static std::shared_ptr<FallbackDriver> with_models_and_providers(std::vector<Member> members);

  // Attaches the shared exhaustion store, replacing any earlier one.
  FallbackDriver& with_exhaustion_store(std::shared_ptr<ProviderExhaustionStore> store);
  // Cap k goes to slot k; caps beyond the last slot are ignored, slots beyond
  // the last cap keep theirs.
  FallbackDriver& with_output_caps(const std::vector<std::optional<std::uint32_t>>& caps);

  CompletionResult complete(CompletionRequest request) override;
  CompletionResult stream(CompletionRequest request, StreamSender events) override;

  // The slot indices in the order a call starting at `now_ms` (wall clock)
  // tries them, forgiving slots whose last failure is at least five minutes
  // old as a side effect.
  std::vector<std::size_t> health_order(std::uint64_t now_ms);

  const std::deque<DriverEntry>& slots() const { return slots_; }
  // One slot, for reading or adjusting its health fields.
  DriverEntry& slot(std::size_t index) { return slots_.at(index); }

  static constexpr std::string_view kEmptyChainMessage = "FallbackDriver requires at least one driver";
  static constexpr std::string_view kNothingTriedMessage = "FallbackDriver: all providers exhausted";
  static constexpr std::uint64_t kForgivenessDelayMs = 300'000;
  static constexpr std::uint64_t kFailurePenaltyMs = 30'000;

 private:
  struct CallState;

  std::optional<ExhaustionReason> slot_exhaustion(const DriverEntry& slot) const;
  std::optional<ExhaustionReason> record_exhaustion(const DriverEntry& slot, const LlmError& error) const;
  CompletionRequest prepare(const CompletionRequest& request, const DriverEntry& slot) const;
  void record_success(DriverEntry& slot, std::uint64_t elapsed_ms, CompletionResponse& response) const;
  void record_failure(std::size_t index, LlmError error, CallState& call, std::string_view message);
  // One call of a slot's driver; sets its flag when output reached the caller.
  using AttemptFn = std::function<CompletionResult(DriverEntry& slot, bool& output_sent)>;
  // Walks the slots in health order, skipping marked providers and keeping
  // the books, until one attempt succeeds or output of a failed one has
  // reached the caller.
  CompletionResult try_slots(const AttemptFn& attempt, std::string_view failure_message);
  LlmError terminal_error(CallState& call) const;

  std::deque<DriverEntry> slots_;
  std::shared_ptr<ProviderExhaustionStore> store_;
};

}  // namespace corvexa::llm
