#pragma once

// The proactive memory store's upkeep. The store keeps no timer of its own:
// the code paths that read it (the before-turn recall, its search, the
// dashboard's guarded search and consolidation, the kernel's memory-access
// operations) call maybe_run_maintenance first, which runs each of three
// chores at most once an hour: confidence decay of idle memories, expiry of
// session memories past `session_ttl_hours`, and pruning of the idle
// per-agent counters of memorize calls (every tenth call of an agent folds
// its duplicates). The memory routes run the first two directly.
//
// Threading: one ProactiveUpkeep per memory substrate, shared by every
// store made over it; safe from any thread. Each gate and the counter map
// has its own mutex, held only to read and write its value; the chores run
// after it is released, on the caller's thread, blocking it for their
// SQLite work.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/time.h"
#include "types/error.h"

namespace corvexa::memory {

class ProactiveMemoryStore;

// How often each chore runs at most.
inline constexpr std::chrono::seconds kMaintenanceInterval{3'600};
// A memory not read for this long starts to lose confidence.
inline constexpr std::chrono::seconds kDecayIdleCutoff{86'400};
// A memorize counter untouched for longer than this is dropped.
inline constexpr std::chrono::seconds kCounterIdleWindow{7'200};
// Every this many counted memorize calls of an agent fold its duplicates.
inline constexpr std::uint32_t kConsolidateEveryCalls = 10;
// A much-read memory decays at most this many times more slowly.
inline constexpr double kMaxDecayDivisor = 4.0;

// Lowers the confidence of every live memory not read for a day, by
// e^(-rate x idle days / divisor), where the divisor grows with the read
// count (min(1 + log2(max(count, 1)), 4)) and the idle time runs from the
// later of the last read and the last decay, so no idle interval is charged
// twice; the result is kept within 0 to 1 and stamped `last_decayed_at`.
// `confidence_decay_rate` 0 or less does nothing. Rows that cannot be read,
// or whose read time does not parse, are logged and skipped. How many rows
// were updated; the first failed update ends the pass (rows already updated
// stay so).
std::expected<std::uint64_t, types::CorvexaError> decay_confidence(const ProactiveMemoryStore& store,
                                                                   core::Timestamp now = core::now_utc());

// Soft-deletes every session memory (of every agent) created longer than
// `session_ttl_hours` ago, also in an attached external index; how many.
// A lifetime of 0 switches expiry off: nothing is deleted.
std::expected<std::uint64_t, types::CorvexaError> cleanup_expired(const ProactiveMemoryStore& store,
                                                                  core::Timestamp now = core::now_utc());

class ProactiveUpkeep {
 public:
  // Runs decay, then expiry, then counter pruning, each only when it has not
  // started in the last kMaintenanceInterval (a recorded start in the future
  // counts as recent). A start is recorded before its chore runs, so a
  // failing chore waits for the next hour too; failures are logged only.
  void maybe_run_maintenance(const ProactiveMemoryStore& store, core::Timestamp now = core::now_utc());

  // Counts one memorize call of the agent (keyed by its id text as given):
  // true on every kConsolidateEveryCalls-th call, when the count starts
  // again from zero.
  bool count_memorize_call(std::string_view radur_id, core::Timestamp now = core::now_utc());

  // The agent's current count; 0 without an entry.
  std::uint32_t memorize_count(std::string_view radur_id) const;

  // The claim of an agent's one consolidation slot, released when dropped:
  // two consolidations of one agent at once could each forget what the
  // other kept.
  class ConsolidationSlot {
   public:
    ConsolidationSlot(ProactiveUpkeep& upkeep, std::string radur_id)
        : upkeep_(&upkeep), radur_id_(std::move(radur_id)) {}
    ConsolidationSlot(ConsolidationSlot&& other) noexcept
        : upkeep_(std::exchange(other.upkeep_, nullptr)), radur_id_(std::move(other.radur_id_)) {}
    ConsolidationSlot& operator=(ConsolidationSlot&& other) noexcept {
      if (this != &other) {
        release();
        upkeep_ = std::exchange(other.upkeep_, nullptr);
        radur_id_ = std::move(other.radur_id_);
      }
      return *this;
    }
    ~ConsolidationSlot() { release(); }

   private:
    void release() {
      if (upkeep_) upkeep_->release_consolidation(radur_id_);
      upkeep_ = nullptr;
    }

    ProactiveUpkeep* upkeep_;
    std::string radur_id_;
  };

  // Claims the agent's slot: with `wait`, blocks until the running
  // consolidation of the agent ends; without, none while one runs.
  std::optional<ConsolidationSlot> claim_consolidation(std::string_view radur_id, bool wait);

 private:
  void release_consolidation(std::string_view radur_id);

  struct Counter {
    core::Timestamp last_touch;
    std::uint32_t count = 0;
  };

  // True when the gate opens now (and records `now` as its start).
  static bool open_gate(std::mutex& mutex, std::optional<core::Timestamp>& last, core::Timestamp now);
  void prune_counters(core::Timestamp now);

  std::mutex decay_mutex_;
  std::optional<core::Timestamp> last_decay_run_;  // guarded by decay_mutex_
  std::mutex cleanup_mutex_;
  std::optional<core::Timestamp> last_cleanup_run_;  // guarded by cleanup_mutex_
  std::mutex prune_mutex_;
  std::optional<core::Timestamp> last_counter_prune_;  // guarded by prune_mutex_
  mutable std::mutex counters_mutex_;
  std::map<std::string, Counter, std::less<>> consolidation_counters_;  // guarded by counters_mutex_
  std::mutex consolidating_mutex_;
  std::condition_variable consolidation_ended_;
  std::set<std::string, std::less<>> consolidating_;  // guarded by consolidating_mutex_
};

}  // namespace corvexa::memory
