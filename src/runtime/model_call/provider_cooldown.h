#pragma once

// A circuit breaker per model provider: failures open a provider's circuit
// for a cooldown that grows with the failures since the last success (billing
// failures on a longer schedule of their own); while it is open, calls are
// refused except for one probe per interval, and the first success closes it.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

namespace corvexa::runtime::model_call {

struct CooldownConfig {
  std::uint64_t base_cooldown_secs = 60;
  std::uint64_t max_cooldown_secs = 3600;
  double backoff_multiplier = 5.0;
  std::uint64_t billing_base_cooldown_secs = 18000;
  std::uint64_t billing_max_cooldown_secs = 86400;
  double billing_backoff_multiplier = 2.0;
  std::uint64_t probe_interval_secs = 30;
  std::uint32_t max_backoff_exponent = 3;
  bool probe_enabled = true;
};

// The answer of a check.
struct CooldownVerdict {
  struct Allow {
    friend bool operator==(const Allow&, const Allow&) = default;
  };
  struct AllowProbe {
    friend bool operator==(const AllowProbe&, const AllowProbe&) = default;
  };
  struct Reject {
    std::string reason;
    std::uint64_t retry_after_secs = 0;
    friend bool operator==(const Reject&, const Reject&) = default;
  };
  std::variant<Allow, AllowProbe, Reject> value;

  friend bool operator==(const CooldownVerdict&, const CooldownVerdict&) = default;
};

// The name a model's circuit is kept under: the provider, with the
// endpoint and the key variable when the model names its own, so that one
// agent's broken custom endpoint (or revoked key) never opens the circuit
// of another agent that names the same provider.
std::string circuit_key(std::string_view provider, const std::optional<std::string>& base_url,
                        const std::optional<std::string>& api_key_env);

// Safe for concurrent use from any number of threads: each operation locks
// the one shard that holds the provider and waits on nothing else. Providers
// compare as exact texts; an entry is created by the first failure and never
// removed.
class ProviderCooldown {
 public:
  using Clock = std::chrono::steady_clock;
  // The time source; tests substitute a controlled one.
  using Now = std::function<Clock::time_point()>;

  explicit ProviderCooldown(CooldownConfig config = {}, Now now = {});

  // May record that a probe was let through.
  CooldownVerdict check(std::string_view provider);
  // Counts one failure and (re)opens the circuit with the next cooldown.
  void record_failure(std::string_view provider, bool is_billing);
  // Closes the circuit; a provider without an entry gets none.
  void record_success(std::string_view provider);

 private:
  struct ProviderState {
    Clock::duration cooldown{};
    std::optional<Clock::time_point> opened_at;
    std::optional<Clock::time_point> last_probe_at;
    std::uint32_t error_count = 0;
    bool is_billing = false;
  };
  struct Shard {
    std::mutex mutex;
    std::unordered_map<std::string, ProviderState> states;
  };
  static constexpr std::size_t kShards = 16;

  Shard& shard_for(std::string_view provider);
  Clock::time_point now() const { return now_ ? now_() : Clock::now(); }

  // Constant after construction
  const CooldownConfig config_;
  const Now now_;
  // Each shard guards its own map
  std::array<Shard, kShards> shards_;
};

// The process-wide breaker every model call of every turn reports to, built
// with the default configuration on first use.
ProviderCooldown& provider_cooldown();

}  // namespace corvexa::runtime::model_call
