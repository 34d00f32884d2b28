/*
 * Spreads calls over a list of slots whose order is worked out anew for each call from what
 * earlier calls met with. Blocking and streaming calls both run try_slots, which takes the order
 * from health_order, passes over marked providers and feeds outcomes back through record_success
 * or record_failure, so one call's result shapes the order of later ones. A failure that comes
 * after output was sent is returned without being recorded. The health fields are shared by
 * concurrent calls, while the skips and last errors belong to a single call. If no slot succeeds,
 * terminal_error chooses the error to return.
 */
#include "llm/fallback_driver.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <tuple>

#include "core/log.h"
#include "llm/stream_relay.h"

namespace corvexa::llm {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();
// The two weights add up to 1, which keeps the average between the old estimate and the new
// duration.
constexpr double kOldEstimateWeight = 0.7;
constexpr double kNewDurationWeight = 0.3;

// Failure times and the time given to health_order must both be on this scale to be compared. A
// clock before the epoch yields 0, the value that means no failure yet.
std::uint64_t wall_clock_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Measured on the steady clock, so an adjustment of the system time cannot distort a duration.
std::uint64_t elapsed_ms(Clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The test subtracts instead of adding, so it cannot wrap itself. A sum past the maximum sticks
// there rather than turning into a small latency that would sort early.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > kMaxU64 - a ? kMaxU64 : a + b; }

// The first measurement is taken as it is, because 0 means unmeasured and would drag the average
// down. Later, an estimate of 1000 and a call of 2000 ms give 700 + 600 = 1300.
std::uint64_t blended_latency(std::uint64_t old_estimate, std::uint64_t elapsed) {
  if (old_estimate == 0) return elapsed;
  const double blended = kOldEstimateWeight * static_cast<double>(old_estimate) +
                         kNewDurationWeight * static_cast<double>(elapsed);
  if (!(blended > 0.0)) return 0;
  // Converting a double that does not fit the integer type is undefined. The maximum becomes 2^64
  // as a double, so this comparison catches every value that is too large.
  if (blended >= static_cast<double>(kMaxU64)) return kMaxU64;
  return static_cast<std::uint64_t>(blended);
}

// Takes back the penalties of `errors` forgiven failures.
std::uint64_t forgiven_latency(std::uint64_t latency, std::uint64_t errors) {
  // Division shows whether the product below would overflow; a penalty that large exceeds every
  // possible latency, so 0 is the right answer.
  if (errors > kMaxU64 / FallbackDriver::kFailurePenaltyMs) return 0;
  const std::uint64_t penalty = errors * FallbackDriver::kFailurePenaltyMs;
  // Three forgiven failures on a latency of 90500 leave 500. A result of 0 makes the slot count as
  // unmeasured again.
  return penalty > latency ? 0 : latency - penalty;
}

}  // namespace

// What one call gathers while it walks the slots.
struct FallbackDriver::CallState {
  // One item per slot skipped or marked, repeated providers included, so that its size can be
  // compared with the number of slots.
  std::vector<std::pair<std::string, ExhaustionReason>> skipped;
  std::optional<LlmError> last_marking_error;
  std::optional<LlmError> last_other_error;
};

FallbackDriver::FallbackDriver(std::vector<Member> members) {
  if (members.empty()) throw std::invalid_argument(std::string(kEmptyChainMessage));
  for (auto& member : members) {
    // Built in place because its atomics make the entry neither copyable nor movable; a deque can
    // grow at the end without relocating its elements.
    DriverEntry& slot = slots_.emplace_back();
    slot.model = std::move(member.model);
    slot.provider = std::move(member.provider);
    slot.driver = std::move(member.driver);
  }
}

std::shared_ptr<FallbackDriver> FallbackDriver::with_models_and_providers(std::vector<Member> members) {
  return std::make_shared<FallbackDriver>(std::move(members));
}

FallbackDriver& FallbackDriver::with_exhaustion_store(std::shared_ptr<ProviderExhaustionStore> store) {
  store_ = std::move(store);
  return *this;
}

FallbackDriver& FallbackDriver::with_output_caps(const std::vector<std::optional<std::uint32_t>>& caps) {
  const std::size_t n = std::min(caps.size(), slots_.size());
  // An empty optional inside the list removes the slot's earlier cap, whereas a list that is too
  // short leaves it alone.
  for (std::size_t i = 0; i < n; ++i) slots_[i].output_cap = caps[i];
  return *this;
}

// Forgives first and sorts afterwards, so a slot forgiven here already competes as healthy in the
// same call.
std::vector<std::size_t> FallbackDriver::health_order(std::uint64_t now_ms) {
  for (DriverEntry& slot : slots_) {
    std::uint64_t errors = slot.consecutive_errors.load();
    const std::uint64_t last_failure = slot.last_failure_ms.load();
    // Errors without a failure time can be seen while a first failure is being recorded, since
    // record_failure raises the count before it stores the time.
    if (errors == 0 || last_failure == 0) continue;
    // If the clock was set back, the difference is 0 instead of a huge wrapped number, and
    // forgiveness waits.
    const std::uint64_t since = now_ms > last_failure ? now_ms - last_failure : 0;
    if (since < kForgivenessDelayMs) continue;
    // Only the call that wins the exchange forgives (and logs) these errors.
    if (!slot.consecutive_errors.compare_exchange_strong(errors, 0)) continue;
    // Clearing the count alone would leave 30 seconds per failure in the estimate and keep the
    // slot behind faster ones.
    slot.latency_ms.store(forgiven_latency(slot.latency_ms.load(), errors));
    core::log::event(core::log::Level::Info, "Fallback driver recovered after cooldown \u2014 rejoining healthy pool",
                     {{"model", slot.model}, {"errors_cleared", errors}});
  }
  using Key = std::tuple<bool, bool, std::uint64_t, std::size_t>;
  std::vector<Key> keys;
  keys.reserve(slots_.size());
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    const std::uint64_t errors = slots_[i].consecutive_errors.load();
    const std::uint64_t latency = slots_[i].latency_ms.load();
    const bool failing = errors != 0;
    // Never measured and never failed: after every measured healthy slot.
    const std::uint64_t latency_key = errors == 0 && latency == 0 ? kMaxU64 : latency;
    // Tuples compare from left to right: healthy before failing, the primary before other healthy
    // slots, then the lowest latency, then the configured position. With slot 0 healthy at 5000
    // ms, slot 1 at 800, slot 2 unmeasured and slot 3 failing, the order is 0, 1, 2, 3. A failing
    // slot 0 loses its privilege and competes by latency with the other failing slots.
    keys.emplace_back(failing, !failing && i != 0, latency_key, i);
  }
  std::ranges::sort(keys);
  std::vector<std::size_t> order;
  order.reserve(keys.size());
  for (const auto& key : keys) order.push_back(std::get<3>(key));
  return order;
}

std::optional<ExhaustionReason> FallbackDriver::slot_exhaustion(const DriverEntry& slot) const {
  if (!store_ || slot.provider.empty()) return std::nullopt;
  if (auto mark = store_->record_skip(slot.provider)) return mark->reason;
  return std::nullopt;
}

// Returns a reason only when it marked the provider. The mark covers the provider, not the slot,
// so a later slot with the same provider is normally skipped within the same call.
std::optional<ExhaustionReason> FallbackDriver::record_exhaustion(const DriverEntry& slot,
                                                                  const LlmError& error) const {
  if (!store_ || slot.provider.empty()) return std::nullopt;
  const FailoverReason failover = error.failover_reason();
  const auto reason = exhaustion_reason_for(failover);
  if (!reason) return std::nullopt;
  store_->mark_exhausted(slot.provider, *reason, exhaustion_until_for(error, failover));
  return reason;
}

CompletionRequest FallbackDriver::prepare(const CompletionRequest& request, const DriverEntry& slot) const {
  CompletionRequest attempt = request;
  if (!slot.model.empty()) attempt.model = slot.model;
  // The cap only lowers the limit: with a cap of 4096, a request for 8192 becomes 4096 and one for
  // 1000 stays.
  if (slot.output_cap) attempt.sampling.max_tokens = std::min(attempt.sampling.max_tokens, *slot.output_cap);
  return attempt;
}

void FallbackDriver::record_success(DriverEntry& slot, std::uint64_t elapsed, CompletionResponse& response) const {
  // Penalties of earlier failures are diluted here, not taken back: an estimate of 31000 and a
  // call of 1000 ms give about 22000.
  slot.latency_ms.store(blended_latency(slot.latency_ms.load(), elapsed));
  slot.consecutive_errors.store(0);
  if (!response.provider && !slot.provider.empty()) response.provider = slot.provider;
}

void FallbackDriver::record_failure(std::size_t index, LlmError error, CallState& call, std::string_view message) {
  DriverEntry& slot = slots_[index];
  // The atomic returns the count before this failure, hence the added 1 for the log.
  const std::uint64_t errors = slot.consecutive_errors.fetch_add(1) + 1;
  slot.last_failure_ms.store(wall_clock_ms());
  slot.latency_ms.store(saturating_add(slot.latency_ms.load(), kFailurePenaltyMs));
  core::log::event(core::log::Level::Warn, message,
                   {{"driver_index", index},
                    {"provider", slot.provider},
                    {"model", slot.model},
                    {"error", error.display()},
                    {"consecutive_errors", errors}});
  // Reads the error, so it must run before either branch moves it away. The branch taken decides
  // which error terminal_error prefers.
  if (const auto reason = record_exhaustion(slot, error)) {
    call.skipped.emplace_back(slot.provider, *reason);
    call.last_marking_error = std::move(error);
  } else {
    call.last_other_error = std::move(error);
  }
}

// A failure that marked no provider takes precedence. Without one, each slot was skipped or
// marked, and the combined error lists them all; it carries no last error if no driver was called.
LlmError FallbackDriver::terminal_error(CallState& call) const {
  if (call.last_other_error) return std::move(*call.last_other_error);
  if (store_ && call.skipped.size() == slots_.size()) {
    return all_providers_exhausted(std::move(call.skipped), std::move(call.last_marking_error));
  }
  if (call.last_marking_error) return std::move(*call.last_marking_error);
  return LlmError::api(0, std::string(kNothingTriedMessage));
}

CompletionResult FallbackDriver::try_slots(const AttemptFn& attempt, std::string_view failure_message) {
  CallState call;
  // The order is computed once per call, so health changes made meanwhile do not alter it, but
  // marks are looked up afresh before each attempt.
  for (const std::size_t index : health_order(wall_clock_ms())) {
    DriverEntry& slot = slots_[index];
    if (const auto reason = slot_exhaustion(slot)) {
      call.skipped.emplace_back(slot.provider, *reason);
      continue;
    }
    const auto start = Clock::now();
    bool output_sent = false;
    CompletionResult result = attempt(slot, output_sent);
    if (result) {
      record_success(slot, elapsed_ms(start), *result);
      return result;
    }
    // The caller already holds part of this slot's answer: no other slot may
    // continue it.
    if (output_sent) return result;
    record_failure(index, std::move(result.error()), call, failure_message);
  }
  return std::unexpected(terminal_error(call));
}

CompletionResult FallbackDriver::complete(CompletionRequest request) {
  // The flag is left false, since nothing reaches the caller before a blocking call returns; every
  // failure is therefore recorded and followed by the next slot.
  return try_slots([&request, this](DriverEntry& slot, bool&) { return slot.driver->complete(prepare(request, slot)); },
                   "Fallback driver failed, trying next");
}

CompletionResult FallbackDriver::stream(CompletionRequest request, StreamSender events) {
  return try_slots(
      [&request, &events, this](DriverEntry& slot, bool& output_sent) {
        auto attempt = stream_through_relay(*slot.driver, prepare(request, slot), events,
                                            "FallbackDriver(stream): downstream receiver dropped; cancelling inner driver");
        // Read by try_slots after a failure; without it a second slot could append its answer to
        // one already begun.
        output_sent = attempt.output_sent;
        return std::move(attempt.result);
      },
      "Fallback driver (stream) failed, trying next");
}

}  // namespace corvexa::llm
