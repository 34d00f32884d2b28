#pragma once

// TriggerEngine: the kernel's in-memory store of every event trigger, the
// index of each agent's triggers and the cooldown stamps, with the per-agent
// cap, evaluation of one event against all triggers and reconciliation of
// an agent's declared (manifest) triggers. It saves the whole store to
// "<data>/trigger_jobs.json" only when a caller runs persist(); it never
// saves by itself.
//
// Threading: every operation may be called from any thread. The tables sit
// behind one reader-writer lock (`mutex_`) and the cooldown stamps behind
// their own (`cooldown_mutex_`), taken after it and never the other way
// round; persist() also holds `persist_mutex_` for its whole write, so
// writes of the file never interleave. No lock is held across a call out
// (the name resolver runs with the tables unlocked for that trigger step).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kernel/events/trigger.h"
#include "types/error.h"
#include "types/manifest/manifest_trigger.h"
#include "types/manifest/registry/orphan_policy.h"

namespace corvexa::kernel {

// The most triggers one agent may own.
inline constexpr std::size_t kMaxTriggersPerRadur = 50;
// The cooldown table is pruned only once it holds this many stamps.
inline constexpr std::size_t kCooldownPruneThreshold = 4096;
inline constexpr std::uint64_t kDefaultTriggerCooldownSecs = 5;
inline constexpr std::uint64_t kDefaultTriggersPerEvent = 10;
inline constexpr std::string_view kTriggerJobsFile = "trigger_jobs.json";

// A refused registration: the agent already owns the cap.
struct TriggerCapExceeded {
  types::RadurId radur_id;
  std::size_t current = 0;
  std::size_t max = kMaxTriggersPerRadur;
  std::string display() const;
};

// The settings a registration gives a new trigger.
struct TriggerSpec {
  TriggerPattern pattern;
  std::string prompt_template;
  std::uint64_t max_fires = 0;
  std::optional<types::RadurId> target_radur;
  std::optional<std::uint64_t> cooldown_secs;
  std::optional<types::SessionMode> session_mode;
  std::optional<std::string> workflow_id;
  bool enabled = true;
};

// The change set of an update: an absent field leaves the setting; the
// nested optionals may also clear it.
struct TriggerPatch {
  std::optional<TriggerPattern> pattern;
  std::optional<std::string> prompt_template;
  std::optional<bool> enabled;
  std::optional<std::uint64_t> max_fires;
  std::optional<std::optional<std::uint64_t>> cooldown_secs;
  std::optional<std::optional<types::SessionMode>> session_mode;
  std::optional<std::optional<types::RadurId>> target_radur;
  std::optional<std::optional<std::string>> workflow_id;
};

// What one evaluation produced: the matches in firing order, and whether
// any trigger fired or was switched off (the caller then persists).
struct Evaluation {
  std::vector<TriggerMatch> matches;
  bool changed = false;
};

// What a reconciliation did.
struct ReconcileReport {
  std::size_t created = 0, updated = 0, deleted = 0, skipped = 0, refused = 0, orphans_kept = 0;
  bool has_changes() const { return created + updated + deleted > 0; }
};

// The agent name of an id, none when the agent is not registered.
using NameResolver = std::function<std::optional<std::string>(const types::RadurId&)>;
// The agent id of a name, none when no agent has it.
using IdResolver = std::function<std::optional<types::RadurId>(std::string_view)>;

class TriggerEngine {
 public:
  // An empty engine; `max_per_event` 0 counts as 1.
  TriggerEngine(std::uint64_t default_cooldown_secs, std::uint64_t max_per_event, const std::filesystem::path& data_dir);

  // Blocking (file I/O). Reads the store file; 0 when it does not exist.
  // Internal "Failed to read trigger jobs: ..." or "Failed to parse trigger
  // jobs: ..." leaves the tables untouched (one bad record rejects all).
  std::expected<std::size_t, types::CorvexaError> load();
  // Blocking (file I/O). Writes every trigger through a temporary sibling, a
  // sync and a rename; the file keeps its old content on failure.
  std::expected<void, types::CorvexaError> persist();

  std::expected<TriggerId, TriggerCapExceeded> register_trigger(const types::RadurId& owner, TriggerSpec spec);
  bool remove(const TriggerId& id);
  std::optional<Trigger> get(const TriggerId& id) const;
  // The agent's triggers in registration order (empty when none).
  std::vector<Trigger> list_radur_triggers(const types::RadurId& owner) const;
  // Every trigger, in no defined order.
  std::vector<Trigger> list_all() const;
  bool radur_has_pattern(const types::RadurId& owner, const TriggerPattern& pattern) const;
  // Applies the present fields; a new pattern clears the trigger's stamps.
  // None when no trigger has the id.
  std::optional<Trigger> update(const TriggerId& id, const TriggerPatch& patch);
  std::size_t count() const;
  // Moves every trigger of `from` to `to` (appended after `to`'s own, in
  // their order), as when a hand's agent comes back under a new id; answers
  // how many moved (0 when `from` had none). In memory only: the caller
  // persists.
  std::size_t reassign_radur_triggers(const types::RadurId& from, const types::RadurId& to);

  // Evaluates one event against every trigger, in ascending id order, with
  // the per-event budget; fires, counts, stamps and switches off exhausted
  // triggers in memory.
  Evaluation evaluate(const types::Event& event, const NameResolver& resolver);

  // Brings the agent's triggers in line with its declared list under the
  // orphan policy ("keep", "warn" or "delete").
  ReconcileReport reconcile_manifest_triggers(const types::RadurId& owner,
                                              const std::vector<types::ManifestTrigger>& declared,
                                              types::OrphanPolicy orphan_policy, const IdResolver& resolver);

  std::uint64_t default_cooldown_secs() const { return default_cooldown_secs_; }
  std::size_t per_event_budget() const { return per_event_budget_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  using StampKey = std::pair<TriggerId, std::optional<std::string>>;
  struct StampLess {
    bool operator()(const StampKey& a, const StampKey& b) const { return a < b; }
  };
  // Drops stale per-subject stamps once the table is large.
  void prune_expired_cooldowns(core::Timestamp now);
  void erase_stamps(const TriggerId& id);

  // Constant after construction.
  const std::uint64_t default_cooldown_secs_;
  const std::size_t per_event_budget_;
  const std::filesystem::path path_;

  mutable std::shared_mutex mutex_;
  std::unordered_map<TriggerId, Trigger, TriggerIdHash> triggers_;                              // guarded by mutex_
  std::unordered_map<types::RadurId, std::vector<TriggerId>, types::UuidIdentifierHash> index_;  // guarded by mutex_
  mutable std::mutex cooldown_mutex_;
  std::map<StampKey, core::Timestamp, StampLess> stamps_;  // guarded by cooldown_mutex_
  std::mutex persist_mutex_;
};

}  // namespace corvexa::kernel
