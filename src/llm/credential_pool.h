#pragma once
// Several API keys of one provider (a `[[credential_pools]]` entry) and the
// rule that picks among them. The pooled driver asks for a key on every call,
// reports a success back, and reports a failure, which decides whether the
// key rests for an hour, for a day, or for good (a refused credential). The
// pool only hands out key texts; it never calls a provider. Marks live in
// memory only.
//
// Shared (std::shared_ptr) between the kernel's map of pools and the pooled
// drivers; every operation may run on any thread. One mutex guards the
// credential list and the round-robin position, held only for a short scan;
// the strategy and the two cooldowns never change.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json.h"
#include "llm/llm_driver.h"
#include "types/config/providers/credential_pools.h"

namespace corvexa::llm {

using types::CredentialPoolStrategy;

struct PooledCredential {
  std::string key;  // the API key itself; identifies the credential (first match)
  std::string label;
  std::optional<std::chrono::steady_clock::time_point> exhausted_until;
  std::uint64_t request_count = 0;  // successes reported; saturates
  std::uint32_t priority = 0;       // higher is preferred
  bool disabled = false;            // set only by a refused credential
};

// One credential as summaries show it; the key only as its hint.
struct CredentialSnapshot {
  std::string label;
  std::string key_hint;  // "****" and at most the last four characters
  std::uint32_t priority = 0;
  std::uint64_t request_count = 0;
  bool is_exhausted = false;
  // Whole seconds left; kPermanentCooldown for a disabled key; none when available.
  std::optional<std::uint64_t> cooldown_remaining_secs;

  friend bool operator==(const CredentialSnapshot&, const CredentialSnapshot&) = default;
};

inline constexpr std::uint64_t kPermanentCooldown = std::numeric_limits<std::uint64_t>::max();

struct CredentialPoolSummary {
  std::string provider;
  CredentialPoolStrategy strategy = CredentialPoolStrategy::FillFirst;
  std::size_t available_count = 0;
  std::size_t total_count = 0;
  std::vector<CredentialSnapshot> credentials;
};

// "****" followed by the last 4 characters (Unicode scalar values) of `key`;
// "****" alone for a key of 4 characters or fewer, so no key is shown whole.
std::string key_hint(std::string_view key);

// The summary as the API answers it: "provider", "strategy" (its text form),
// "available_count", "total_count" and "credentials", each credential with
// "label", "key_hint", "priority", "request_count", "is_exhausted" and
// "cooldown_remaining_secs" (null, "permanent", or the seconds).
Json credential_pool_summary_json(const CredentialPoolSummary& summary);

class CredentialPool {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kCooldown{3600};
  static constexpr std::chrono::seconds kCreditCooldown{86'400};

  // A new shared pool of (key, label, priority), highest priority first
  // (equal priorities keep their order). An empty list gives a pool whose
  // acquire always answers none.
  static std::shared_ptr<CredentialPool> new_arc_pool_with_labels(
      std::vector<std::tuple<std::string, std::string, std::uint32_t>> keys, CredentialPoolStrategy strategy);

  // A copy of the key the strategy picks among the available credentials;
  // none when none is available. Only round_robin moves any state.
  std::optional<std::string> acquire(Clock::time_point now = Clock::now());

  // Counts a success for the first credential with this key and lifts its
  // rest (a disabled one stays disabled). Unknown keys are ignored.
  void mark_success(std::string_view key);
  // Rests the key for kCooldown, replacing any earlier mark.
  void mark_exhausted(std::string_view key, Clock::time_point now = Clock::now());
  // Acts on a failure by its failover class: rate limits and HTTP errors rest
  // the key an hour, exhausted credit a day, a refused credential disables
  // it; other classes change nothing.
  void handle_driver_error(std::string_view key, const LlmError& error, Clock::time_point now = Clock::now());

  CredentialPoolStrategy strategy() const { return strategy_; }
  // The pool's summary under `provider`.
  CredentialPoolSummary summary(std::string provider, Clock::time_point now = Clock::now()) const;

 private:
  explicit CredentialPool(CredentialPoolStrategy strategy) : strategy_(strategy) {}
  PooledCredential* find(std::string_view key);  // requires mutex_

  // Constant after construction.
  const CredentialPoolStrategy strategy_;

  // State below is guarded by mutex_.
  mutable std::mutex mutex_;
  std::vector<PooledCredential> credentials_;
  std::size_t next_index_ = 0;
};

// The pool of one `[[credential_pools]]` entry: each key whose variable
// (looked up through the core/env overlay) is set and not empty, with its
// label and priority. Keys whose variable is missing are left out with a
// warning. Null when the entry lists no key or none could be read, so the
// provider goes on with its own key instead of a pool that refuses every call.
std::shared_ptr<CredentialPool> credential_pool_from_config(const types::CredentialPoolConfig& config);

// Pools by provider name, and their summaries in provider-name order.
using CredentialPools = std::map<std::string, std::shared_ptr<CredentialPool>, std::less<>>;
std::map<std::string, CredentialPoolSummary> credential_pool_summaries(const CredentialPools& pools);

// Builds (or takes from a cache) the inner driver that calls with `key`.
using KeyDriverFactory = std::function<std::expected<std::shared_ptr<LlmDriver>, LlmError>(const std::string& key)>;

// A driver over one shared pool: per call it acquires a key, takes that key's
// driver from `factory`, calls it and reports the outcome. A rate limit in
// complete() rests the key and retries once with another key (with none left,
// the rate limit itself is the answer); any other failure, and a failure of
// that retry or of stream(), goes through handle_driver_error. A key whose
// driver cannot be built is not marked. Shares the pool; any thread.
class PooledDriver final : public LlmDriver {
 public:
  static constexpr std::string_view kNoKeyMessage =
      "All credential pool keys exhausted \u2014 no available credentials for this provider";

  PooledDriver(std::shared_ptr<CredentialPool> pool, KeyDriverFactory factory)
      : pool_(std::move(pool)), factory_(std::move(factory)) {}

  CompletionResult complete(CompletionRequest request) override;
  CompletionResult stream(CompletionRequest request, StreamSender events) override;

  const std::shared_ptr<CredentialPool>& pool() const { return pool_; }

 private:
  // One call with a freshly acquired key; `key` is set only when the call
  // reached the provider (a key was acquired and its driver built).
  CompletionResult call_with_key(const std::function<CompletionResult(LlmDriver&)>& call,
                                 std::optional<std::string>& key);

  const std::shared_ptr<CredentialPool> pool_;
  const KeyDriverFactory factory_;
};

}  // namespace corvexa::llm
