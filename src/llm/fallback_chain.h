#pragma once
// The driver the auxiliary model client builds for side tasks (summaries,
// history folding): a fixed chain of entries tried strictly in the configured
// order, with no health record. Within an entry a blocking call retries
// transient failures up to twice after a short wait, but gives the entry up
// at once when the provider asks for a wait longer than 10 seconds. Between
// entries it fails over only for the classes another provider can help with;
// a context that is too long, an exhausted inner chain or an unknown failure
// ends the call. A stream makes no retries and fails over only while nothing
// has reached the caller. Providers marked in the exhaustion store are
// skipped, and rate-limit, quota and credential failures mark them.
//
// A chain has no mutable state of its own and may serve concurrent calls.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "llm/exhaustion_store.h"
#include "llm/llm_driver.h"

namespace corvexa::llm {

struct ChainEntry {
  std::string model;     // written into the request; empty keeps the request's own
  std::string provider;  // for the exhaustion store, logs and attribution
  std::shared_ptr<LlmDriver> driver;
};

class FallbackChain final : public LlmDriver {
 public:
  static constexpr std::string_view kEmptyChainMessage = "FallbackChain requires at least one entry";
  // Retries of one entry in a blocking call (at most 3 calls of it).
  static constexpr std::uint32_t kMaxRetriesPerEntry = 2;
  // The wait before a retry when the error names none.
  static constexpr std::chrono::milliseconds kRetryBaseDelay{2000};
  // A longer wait requested by the provider is not slept: the entry is given up.
  static constexpr std::chrono::milliseconds kWaitCap{10'000};

  // An empty list is a programming error: std::invalid_argument with
  // kEmptyChainMessage. `retry_base_delay` is for tests.
  explicit FallbackChain(std::vector<ChainEntry> entries, std::shared_ptr<ProviderExhaustionStore> store = nullptr,
                         std::chrono::milliseconds retry_base_delay = kRetryBaseDelay);

  CompletionResult complete(CompletionRequest request) override;
  CompletionResult stream(CompletionRequest request, StreamSender events) override;

  // One entry with its retries (blocking).
  CompletionResult try_entry(const ChainEntry& entry, const CompletionRequest& request) const;

  const std::vector<ChainEntry>& entries() const { return entries_; }

 private:
  struct CallState;
  // One call of an entry's driver; sets its flag when output reached the caller.
  using AttemptFn = std::function<CompletionResult(const ChainEntry& entry, bool& output_sent)>;
  CompletionResult walk(const AttemptFn& attempt, bool streaming) const;
  LlmError terminal_error(CallState& call, bool streaming) const;

  // Constant after construction.
  const std::vector<ChainEntry> entries_;
  const std::shared_ptr<ProviderExhaustionStore> store_;
  const std::chrono::milliseconds retry_base_delay_;
};

}  // namespace corvexa::llm
