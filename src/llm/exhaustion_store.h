#pragma once

// The process-wide table of providers that should not be called for a while
// (rate-limited, out of quota or budget, credentials refused), shared by the
// fallback drivers, the auxiliary model client, the metering engine and the
// budget API. Held in memory only; marks lapse on the monotonic clock and are
// dropped lazily when a look-up finds them lapsed. Safe to use from any
// number of threads.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "llm/llm_error.h"

namespace corvexa::llm {

using MonotonicTime = std::chrono::steady_clock::time_point;

// One mark. Without `until` the mark never lapses by itself.
struct ProviderExhaustion {
  std::string provider;
  std::optional<MonotonicTime> until;
  ExhaustionReason reason = ExhaustionReason::RateLimited;

  friend bool operator==(const ProviderExhaustion&, const ProviderExhaustion&) = default;
};

// One active mark as the budget API shows it.
struct ExhaustionSnapshotRow {
  // Whole milliseconds from the snapshot until the mark lapses; absent for a
  // mark without `until`.
  std::optional<std::uint64_t> remaining_ms;
  std::string provider;
  ExhaustionReason reason = ExhaustionReason::RateLimited;

  friend bool operator==(const ExhaustionSnapshotRow&, const ExhaustionSnapshotRow&) = default;
};

// Shortest rate-limit mark, the wait assumed when a rate-limited provider
// named none, and the length of quota, credential and budget marks.
inline constexpr std::chrono::seconds kRateLimitCooldownFloor{30};
inline constexpr std::chrono::milliseconds kDefaultRateLimitWait{2000};
inline constexpr std::chrono::seconds kLongExhaustion{3600};

class ProviderExhaustionStore {
 public:
  // A new, empty store, already shared.
  static std::shared_ptr<ProviderExhaustionStore> create();

  // Marks `provider` (names are compared byte for byte), replacing any mark it
  // had, even one that lapses later. Logs the mark at info level.
  void mark_exhausted(std::string provider, ExhaustionReason reason, std::optional<MonotonicTime> until);

  // A copy of the provider's mark when it is active at `now` (a mark whose
  // `until` equals `now` has lapsed), logged at info level as a skip; nothing
  // otherwise. A lapsed mark is removed unless a newer one replaced it
  // meanwhile.
  std::optional<ProviderExhaustion> record_skip(std::string_view provider,
                                                MonotonicTime now = std::chrono::steady_clock::now());

  // One row per mark active at `now`, ordered by provider name.
  std::vector<ExhaustionSnapshotRow> snapshot(MonotonicTime now = std::chrono::steady_clock::now()) const;

 private:
  static constexpr std::size_t kShards = 16;
  struct Shard {
    mutable std::shared_mutex mutex;
    std::unordered_map<std::string, ProviderExhaustion> marks;
  };

  ProviderExhaustionStore() = default;
  Shard& shard_for(std::string_view provider);

  std::array<Shard, kShards> shards_;
};

// The reason to mark a provider with after a failure of this class: rate
// limited, quota exceeded or auth failed; nothing for the other classes.
std::optional<ExhaustionReason> exhaustion_reason_for(const FailoverReason& reason);

// When the mark for this failure lapses: an hour from `now` for quota and
// credential failures; for rate limits the provider's wait (the class's hint,
// else a RateLimited or Overloaded error's retry_after_ms, else 2 s), but at
// least 30 s. Nothing for the other classes.
std::optional<MonotonicTime> exhaustion_until_for(const LlmError& error, const FailoverReason& reason,
                                                  MonotonicTime now = std::chrono::steady_clock::now());

// The AllProvidersExhausted error of a wrapper whose every provider was
// skipped or failed while marked: `attempts` sorted by provider name (byte
// order), then by the reason's text, equal pairs keeping their order; the
// last error that marked a provider, when there is one, kept beside them.
LlmError all_providers_exhausted(std::vector<std::pair<std::string, ExhaustionReason>> attempts,
                                 std::optional<LlmError> last_error);

}  // namespace corvexa::llm
