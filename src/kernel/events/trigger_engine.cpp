/*
 * Keeps the triggers in memory, decides which of them an event fires, and loads and saves them as
 * one JSON file. Registration, updates and manifest reconciling change a table of records and an
 * index of ids by owner, both under one lock; evaluate turns an event into matches for dispatch
 * and counts each firing. Cooldown stamps sit in a separate map with its own lock, which is taken
 * after the table lock whenever both are held. Changes reach the disk only through persist, which
 * no other method here calls, so callers save after a change.
 */
#include "kernel/events/trigger_engine.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/log.h"
#include "core/serde/json_value.h"

namespace corvexa::kernel {

namespace {

using core::log::Level;
namespace log = core::log;

constexpr std::string_view kEventPlaceholder = "{{event}}";

// Copies the template piece by piece and resumes the search behind each placeholder in the
// template, not in the output, so a description that itself contains "{{event}}" is not expanded
// again. With "A {{event}} B" and "x", the placeholder is found at 2, the search resumes at 11,
// and the result is "A x B". A template without the placeholder comes back unchanged.
std::string fill_template(const std::string& tmpl, const std::string& description) {
  std::string out;
  std::size_t from = 0;
  while (true) {
    const auto at = tmpl.find(kEventPlaceholder, from);
    if (at == std::string::npos) break;
    out.append(tmpl, from, at - from);
    out += description;
    from = at + kEventPlaceholder.size();
  }
  out.append(tmpl, from, std::string::npos);
  return out;
}

// Needs from <= to: a negative difference would wrap to a huge unsigned number. Fractions are cut
// off, so 59.9 seconds count as 59 and a cooldown of 60 still holds.
std::uint64_t whole_seconds(core::Timestamp from, core::Timestamp to) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(to - from).count());
}

}  // namespace

std::string TriggerCapExceeded::display() const {
  return fmt::format("radur {} already has {} triggers (cap is {}); refusing to register more", radur_id.to_string(),
                     current, max);
}

// The per-event budget is raised to at least 1. With 0, evaluate would stop at its first match and
// nothing could ever fire.
TriggerEngine::TriggerEngine(std::uint64_t default_cooldown_secs, std::uint64_t max_per_event,
                             const std::filesystem::path& data_dir)
    : default_cooldown_secs_(default_cooldown_secs),
      per_event_budget_(static_cast<std::size_t>(std::max<std::uint64_t>(max_per_event, 1))),
      path_(data_dir / kTriggerJobsFile) {}

// Reads and checks the whole file before taking the table lock, so one bad record fails the load
// and leaves the table as it was. A missing file is an empty store and yields 0. Records are
// merged over what is already held, with a record of the same id replaced.
std::expected<std::size_t, types::CorvexaError> TriggerEngine::load() {
  std::error_code ec;
  if (!std::filesystem::exists(path_, ec)) return 0;
  auto text = core::read_file(path_);
  if (!text) return std::unexpected(types::CorvexaError::internal("Failed to read trigger jobs: " + text.error().display()));
  auto parsed = core::serde::parse_json_value(*text);
  if (!parsed) {
    return std::unexpected(types::CorvexaError::internal("Failed to parse trigger jobs: " + parsed.error().display()));
  }
  if (!parsed->is_array()) {
    return std::unexpected(types::CorvexaError::internal("Failed to parse trigger jobs: invalid type, expected a sequence"));
  }
  std::vector<Trigger> records;
  for (Json& element : *parsed) {
    // Stores written before the task filter existed hold the bare name.
    if (element.is_object()) {
      const auto it = element.find("pattern");
      if (it != element.end() && *it == "task_posted") *it = normalize_manifest_pattern_json(*it);
    }
    auto record = trigger_from_store_json(element);
    if (!record) return std::unexpected(types::CorvexaError::internal("Failed to parse trigger jobs: " + record.error()));
    records.push_back(std::move(*record));
  }
  {
    std::unique_lock lock(mutex_);
    for (Trigger& t : records) {
      if (t.last_fired_at) {
        std::lock_guard stamps(cooldown_mutex_);
        // The saved time becomes the stamp for the whole trigger, so a cooldown without a subject
        // carries on after a restart.
        stamps_[{t.id, std::nullopt}] = *t.last_fired_at;
      }
      auto& ids = index_[t.radur_id];
      // The check keeps an id from being listed twice under its owner when the file repeats it or
      // load runs again; a double entry would also count twice towards the cap.
      if (std::find(ids.begin(), ids.end(), t.id) == ids.end()) ids.push_back(t.id);
      const TriggerId id = t.id;
      triggers_[id] = std::move(t);
    }
  }
  log::event(Level::Info, "Loaded trigger jobs from disk", {{"count", records.size()}});
  return records.size();
}

// Writes a snapshot of all triggers to the store file. The table and stamp locks are held only
// while the list is built, so evaluation does not wait for the disk.
std::expected<void, types::CorvexaError> TriggerEngine::persist() {
  // Held from the snapshot to the end of the write. Otherwise two savers could overlap and the
  // older snapshot could land last, undoing the newer one.
  std::lock_guard persisting(persist_mutex_);
  Json list = Json::array();
  {
    std::shared_lock lock(mutex_);
    std::lock_guard stamps(cooldown_mutex_);
    for (const auto& [id, trigger] : triggers_) {
      Trigger copy = trigger;
      // Firing updates the stamp map and not the record, so the last firing time is merged in
      // here. Only the stamp for the whole trigger is saved; stamps for single subjects live in
      // memory.
      if (const auto it = stamps_.find({id, std::nullopt}); it != stamps_.end()) copy.last_fired_at = it->second;
      list.push_back(trigger_to_store_json(copy));
    }
  }
  const std::string text = list.dump(2);
  if (auto written = core::atomic_write(path_, text); !written) {
    return std::unexpected(types::CorvexaError::internal("Failed to rename trigger jobs file: " + written.error().display()));
  }
  log::event(Level::Debug, "Persisted trigger jobs", {{"count", list.size()}});
  return {};
}

// The cap is checked and the trigger added under one exclusive lock, so two simultaneous calls
// cannot both take the last free place. Disabled triggers count towards the cap too.
std::expected<TriggerId, TriggerCapExceeded> TriggerEngine::register_trigger(const types::RadurId& owner,
                                                                             TriggerSpec spec) {
  std::unique_lock lock(mutex_);
  auto& ids = index_[owner];
  if (ids.size() >= kMaxTriggersPerRadur) {
    log::event(Level::Warn, "Trigger registration refused — per-agent cap exceeded",
               {{"radur_id", owner.to_string()}, {"current", ids.size()}, {"max", kMaxTriggersPerRadur}});
    return std::unexpected(TriggerCapExceeded{owner, ids.size(), kMaxTriggersPerRadur});
  }
  Trigger t;
  t.id = TriggerId::random();
  t.radur_id = owner;
  t.pattern = std::move(spec.pattern);
  t.prompt_template = std::move(spec.prompt_template);
  t.enabled = spec.enabled;
  t.created_at = core::now_utc();
  t.max_fires = spec.max_fires;
  // The target is copied, not moved, because the log call below still reads it from spec.
  t.target_radur = spec.target_radur;
  t.cooldown_secs = spec.cooldown_secs;
  t.session_mode = spec.session_mode;
  t.workflow_id = std::move(spec.workflow_id);
  const TriggerId id = t.id;
  triggers_[id] = std::move(t);
  ids.push_back(id);
  log::event(Level::Info, "Trigger registered",
             {{"trigger_id", id.to_string()},
              {"radur_id", owner.to_string()},
              {"target_radur", spec.target_radur ? spec.target_radur->to_string() : std::string("none")},
              {"enabled", spec.enabled}});
  return id;
}

void TriggerEngine::erase_stamps(const TriggerId& id) {
  std::lock_guard stamps(cooldown_mutex_);
  // An empty subject sorts before every text, so the search lands on the trigger's first stamp,
  // and all its others follow directly. The loop ends at the first key with another id.
  for (auto it = stamps_.lower_bound({id, std::nullopt}); it != stamps_.end() && it->first.first == id;) {
    it = stamps_.erase(it);
  }
}

// Takes the trigger out of the index and the table under one lock, so readers never see one
// without the other, then drops its stamps. Returns false if the id is unknown, which tells
// reconciling that somebody else removed it first.
bool TriggerEngine::remove(const TriggerId& id) {
  {
    std::unique_lock lock(mutex_);
    const auto it = triggers_.find(id);
    if (it == triggers_.end()) return false;
    auto& ids = index_[it->second.radur_id];
    ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
    triggers_.erase(it);
  }
  erase_stamps(id);
  return true;
}

std::optional<Trigger> TriggerEngine::get(const TriggerId& id) const {
  std::shared_lock lock(mutex_);
  const auto it = triggers_.find(id);
  if (it == triggers_.end()) return std::nullopt;
  return it->second;
}

// Returns copies in the order of the owner's index list, so callers can go through them without
// the lock. A copy may be out of date by the time it is used; code that then changes a trigger has
// to look its id up again.
std::vector<Trigger> TriggerEngine::list_radur_triggers(const types::RadurId& owner) const {
  std::shared_lock lock(mutex_);
  std::vector<Trigger> out;
  const auto ids = index_.find(owner);
  if (ids == index_.end()) return out;
  for (const TriggerId& id : ids->second) {
    if (const auto it = triggers_.find(id); it != triggers_.end()) out.push_back(it->second);
  }
  return out;
}

std::vector<Trigger> TriggerEngine::list_all() const {
  std::shared_lock lock(mutex_);
  std::vector<Trigger> out;
  out.reserve(triggers_.size());
  for (const auto& [id, trigger] : triggers_) out.push_back(trigger);
  return out;
}

std::size_t TriggerEngine::count() const {
  std::shared_lock lock(mutex_);
  return triggers_.size();
}

// Moves ownership only: ids, fire counts, targets and stamps stay, so a running cooldown continues
// under the new owner. The cap is not applied, so the new owner may end up above it, and
// register_trigger then refuses until enough triggers are gone.
std::size_t TriggerEngine::reassign_radur_triggers(const types::RadurId& from, const types::RadurId& to) {
  std::size_t moved = 0;
  {
    std::unique_lock lock(mutex_);
    // The list is taken out of the index before the entry for the new owner is looked up. This
    // also makes a move from an agent to itself work: the entry is removed, created again and
    // refilled.
    auto node = index_.extract(from);
    if (node.empty()) return 0;
    std::vector<TriggerId> ids = std::move(node.mapped());
    for (const TriggerId& id : ids) {
      if (const auto it = triggers_.find(id); it != triggers_.end()) it->second.radur_id = to;
    }
    moved = ids.size();
    auto& target = index_[to];
    target.insert(target.end(), ids.begin(), ids.end());
  }
  if (moved > 0) {
    core::log::event(Level::Info, "Reassigned triggers to new agent",
                     {{"old_radur", from.to_string()}, {"new_radur", to.to_string()}, {"count", moved}});
  }
  return moved;
}

// Compares kind, text and filter exactly; the prompt plays no part, and disabled triggers count as
// well.
bool TriggerEngine::radur_has_pattern(const types::RadurId& owner, const TriggerPattern& pattern) const {
  for (const Trigger& t : list_radur_triggers(owner)) {
    if (t.pattern == pattern) return true;
  }
  return false;
}

// Applies the fields set in the patch under one lock, so evaluate never sees half an update. The
// fire count is not reset: a trigger with max_fires 3 that has fired 3 times and is only enabled
// again is disabled by the next event, unless max_fires is raised or set to 0.
std::optional<Trigger> TriggerEngine::update(const TriggerId& id, const TriggerPatch& patch) {
  {
    std::unique_lock lock(mutex_);
    const auto it = triggers_.find(id);
    if (it == triggers_.end()) return std::nullopt;
    Trigger& t = it->second;
    if (patch.pattern) t.pattern = *patch.pattern;
    if (patch.prompt_template) t.prompt_template = *patch.prompt_template;
    if (patch.enabled) t.enabled = *patch.enabled;
    if (patch.max_fires) t.max_fires = *patch.max_fires;
    if (patch.cooldown_secs) t.cooldown_secs = *patch.cooldown_secs;
    if (patch.session_mode) t.session_mode = *patch.session_mode;
    if (patch.target_radur) t.target_radur = *patch.target_radur;
    if (patch.workflow_id) t.workflow_id = *patch.workflow_id;
  }
  // A new pattern starts without a cooldown.
  if (patch.pattern) erase_stamps(id);
  // get takes the table lock itself, so the exclusive lock above must be released first. The
  // result is empty if the trigger was removed in between.
  return get(id);
}

// Works through a snapshot of ids and locks the table anew for each, so other callers get a turn
// between triggers. It returns the matches for dispatch and does not save; result.changed tells
// the caller that a count or an enabled flag has changed.
Evaluation TriggerEngine::evaluate(const types::Event& event, const NameResolver& resolver) {
  Evaluation result;
  const std::string description = describe_event(event);
  const core::Timestamp now = core::now_utc();
  std::vector<TriggerId> order;
  {
    std::shared_lock lock(mutex_);
    order.reserve(triggers_.size());
    for (const auto& [id, trigger] : triggers_) order.push_back(id);
  }
  if (order.empty()) return result;
  // Sorting by id gives the triggers the same turn for every event, however the table happens to
  // iterate. This decides who fires when the budget is too small for all.
  std::sort(order.begin(), order.end());
  bool fired = false;
  for (const TriggerId& id : order) {
    // The owner's name is looked up before the trigger is held, so the
    // resolver (the agent registry) never runs under the table lock.
    std::optional<OwnerIdentity> owner;
    {
      std::shared_lock lock(mutex_);
      const auto it = triggers_.find(id);
      if (it == triggers_.end()) continue;
      if (it->second.pattern.is_task_kind()) owner = OwnerIdentity{it->second.radur_id, std::nullopt};
    }
    if (owner && resolver) owner->name = resolver(owner->id);

    std::unique_lock lock(mutex_);
    // The table was unlocked during the name lookup, so the trigger is searched again; it may have
    // been removed or changed since.
    const auto it = triggers_.find(id);
    if (it == triggers_.end()) continue;
    Trigger& t = it->second;
    if (!t.enabled) continue;
    // The limit is enforced at the next event, not at the last firing. With max_fires 3 the third
    // firing leaves the trigger enabled, and the next event of any kind switches it off, because
    // this check comes before matching.
    if (t.max_fires > 0 && t.fire_count >= t.max_fires) {
      t.enabled = false;
      result.changed = true;
      continue;
    }
    const std::optional<std::string> subject = cooldown_subject(t.pattern, event);
    const std::uint64_t cooldown = t.cooldown_secs.value_or(default_cooldown_secs_);
    if (cooldown > 0) {
      std::optional<core::Timestamp> stamp;
      {
        std::lock_guard stamps(cooldown_mutex_);
        // A trigger with a subject is held back only by the stamp of that same subject, so a
        // firing for one task does not delay a firing for another.
        if (const auto s = stamps_.find({id, subject}); s != stamps_.end()) stamp = s->second;
      }
      if (stamp) {
        // A stamp ahead of the clock must be caught here, before whole_seconds, where the negative
        // difference would become a huge number. The trigger may fire, which replaces the stamp
        // with the current time.
        if (*stamp > now) {
          log::event(Level::Warn,
                     "Trigger last_fired_at is in the future relative to now; treating cooldown as elapsed (wall-clock "
                     "backstep or imported state). This entry will self-heal on next fire.",
                     {{"trigger_id", id.to_string()},
                      {"radur_id", t.radur_id.to_string()},
                      {"now", core::format_rfc3339(now)},
                      {"last_fired_at", core::format_rfc3339(*stamp)}});
        } else if (whole_seconds(*stamp, now) < cooldown) {
          log::event(Level::Debug, "Trigger skipped (cooldown active)", {{"trigger_id", id.to_string()}});
          continue;
        }
      }
    }
    // A reassignment may have slipped in while the table was unlocked, so the id is taken from the
    // record now held.
    if (owner) owner->id = t.radur_id;
    if (!matches_pattern(t.pattern, event, description, owner)) continue;
    // Tested only after a match, so triggers that do not match use up no budget. With a budget of
    // 2 and three matches, the first two by id fire; the third is neither counted nor stamped and
    // stays free for the next event.
    if (result.matches.size() >= per_event_budget_) {
      log::event(Level::Warn,
                 "Per-event trigger budget exhausted, skipping remaining matches — consider increasing "
                 "max_triggers_per_event if too many triggers are starved",
                 {{"trigger_id", id.to_string()}, {"budget", per_event_budget_}, {"total_registered", order.size()}});
      break;
    }
    TriggerMatch match;
    match.message = fill_template(t.prompt_template, description);
    // The message goes to the target if one is set, but the task filters above, "self" included,
    // are always judged against the owner.
    match.recipient = t.target_radur.value_or(t.radur_id);
    match.session_mode = t.session_mode;
    match.workflow_id = t.workflow_id;
    match.origin = id;
    result.matches.push_back(std::move(match));
    ++t.fire_count;
    {
      std::lock_guard stamps(cooldown_mutex_);
      if (subject && cooldown > 0) stamps_[{id, subject}] = now;
      // Written even without a cooldown or when a subject stamp was just set, because persist
      // saves this one as the last firing time.
      stamps_[{id, std::nullopt}] = now;
    }
    log::event(Level::Debug, "Trigger fired",
               {{"trigger_id", id.to_string()},
                {"owner", t.radur_id.to_string()},
                {"recipient", result.matches.back().recipient.to_string()},
                {"fire_count", t.fire_count}});
    result.changed = true;
    fired = true;
  }
  // Must stay outside the loop: pruning takes the table lock, which each pass of the loop holds to
  // its end.
  if (fired) prune_expired_cooldowns(now);
  return result;
}

// Keeps the stamp map from growing with every new subject, and does nothing below the threshold.
// The cooldowns are copied out first, with the stamp lock released, because taking the table lock
// while holding the stamp lock would reverse the usual order and could deadlock with evaluate.
void TriggerEngine::prune_expired_cooldowns(core::Timestamp now) {
  {
    std::lock_guard stamps(cooldown_mutex_);
    if (stamps_.size() < kCooldownPruneThreshold) return;
  }
  std::unordered_map<TriggerId, std::uint64_t, TriggerIdHash> cooldowns;
  {
    std::shared_lock lock(mutex_);
    for (const auto& [id, t] : triggers_) cooldowns[id] = t.cooldown_secs.value_or(default_cooldown_secs_);
  }
  std::lock_guard stamps(cooldown_mutex_);
  for (auto it = stamps_.begin(); it != stamps_.end();) {
    const auto& [key, at] = *it;
    bool drop = false;
    // Only subject stamps are dropped. The stamp for the whole trigger stays even when its
    // cooldown is over, since persist still needs it.
    if (key.second) {
      const auto c = cooldowns.find(key.first);
      if (c == cooldowns.end() || c->second == 0) {
        drop = true;
      } else if (at <= now) {
        // The cooldown is capped before the cast, since a value above INT64_MAX would turn
        // negative and make every stamp look expired.
        drop = std::chrono::duration_cast<std::chrono::seconds>(now - at).count() >= static_cast<std::int64_t>(std::min<std::uint64_t>(c->second, INT64_MAX));
      }
    }
    it = drop ? stamps_.erase(it) : std::next(it);
  }
}

// Brings an owner's triggers in line with the manifest: each entry updates a match from the
// snapshot or registers a new trigger, and the orphan policy then settles what no entry claimed.
// Triggers created here are not in the snapshot, so they cannot be taken for orphans. Orphans are
// handled last and therefore still count towards the cap while new entries register.
ReconcileReport TriggerEngine::reconcile_manifest_triggers(const types::RadurId& owner,
                                                           const std::vector<types::ManifestTrigger>& declared,
                                                           types::OrphanPolicy orphan_policy,
                                                           const IdResolver& resolver) {
  ReconcileReport report;
  const std::vector<Trigger> snapshot = list_radur_triggers(owner);
  std::vector<bool> claimed(snapshot.size(), false);
  const std::string owner_text = owner.to_string();
  for (std::size_t index = 0; index < declared.size(); ++index) {
    const types::ManifestTrigger& entry = declared[index];
    const Json normalized = normalize_manifest_pattern_json(entry.pattern);
    auto pattern = pattern_from_json(normalized);
    if (!pattern) {
      log::event(Level::Warn, "Skipping manifest trigger: invalid pattern",
                 {{"radur", owner_text}, {"index", index}, {"pattern", normalized.dump()}, {"error", pattern.error()}});
      // A skipped entry claims nothing, so a trigger it created earlier is treated as an orphan
      // below.
      ++report.skipped;
      continue;
    }
    std::optional<types::RadurId> target;
    if (entry.target_radur && !entry.target_radur->empty()) {
      target = resolver ? resolver(*entry.target_radur) : std::nullopt;
      if (!target) {
        log::event(Level::Warn,
                   "Manifest trigger target_radur name did not resolve; registering with no target (event will fire "
                   "on owner)",
                   {{"radur", owner_text}, {"index", index}, {"target", *entry.target_radur}});
      }
    }
    // A 0 in the manifest means the engine default, whereas a 0 stored in a trigger means no
    // cooldown at all.
    const std::optional<std::uint64_t> cooldown =
        entry.cooldown_secs == 0 ? std::nullopt : std::optional<std::uint64_t>(entry.cooldown_secs);
    const std::optional<std::string> workflow =
        entry.workflow_id && !entry.workflow_id->empty() ? entry.workflow_id : std::nullopt;

    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < snapshot.size(); ++i) {
      // Pattern and prompt together identify an entry; changing either yields a new trigger and
      // orphans the old one. Each trigger can be claimed once, so two identical entries need two
      // triggers: with one in the snapshot, the first entry updates it and the second registers
      // another.
      if (!claimed[i] && snapshot[i].pattern == *pattern && snapshot[i].prompt_template == entry.prompt_template) {
        found = i;
        break;
      }
    }
    if (found) {
      claimed[*found] = true;
      const TriggerId id = snapshot[*found].id;
      std::unique_lock lock(mutex_);
      const auto it = triggers_.find(id);
      // Removed since the snapshot was taken; the entry is passed over without being created again
      // or counted.
      if (it == triggers_.end()) continue;
      Trigger& t = it->second;
      // Comparing first keeps an unchanged manifest from being reported as an update. The fire
      // count and the stamps are left alone either way.
      const bool differs = t.enabled != entry.enabled || t.max_fires != entry.max_fires || t.cooldown_secs != cooldown ||
                           t.session_mode != entry.session_mode || t.target_radur != target || t.workflow_id != workflow;
      if (differs) {
        t.enabled = entry.enabled;
        t.max_fires = entry.max_fires;
        t.cooldown_secs = cooldown;
        t.session_mode = entry.session_mode;
        t.target_radur = target;
        t.workflow_id = workflow;
        ++report.updated;
        log::event(Level::Debug, "Updated trigger from manifest (TOML wins)",
                   {{"radur", owner_text}, {"trigger_id", id.to_string()}});
      }
      continue;
    }
    TriggerSpec spec{*pattern, entry.prompt_template, entry.max_fires, target, cooldown, entry.session_mode, workflow,
                     entry.enabled};
    auto registered = register_trigger(owner, std::move(spec));
    if (registered) {
      ++report.created;
      log::event(Level::Info, "Registered manifest trigger", {{"radur", owner_text}, {"trigger_id", registered->to_string()}});
    } else {
      log::event(Level::Error,
                 "Manifest trigger refused — per-agent cap exceeded; the remaining manifest entries for this agent will "
                 "be processed (matching existing runtime triggers will still update) but no new triggers will be "
                 "created. Trim `triggers = [...]` in radur.toml.",
                 {{"radur_id", owner_text}, {"current", registered.error().current}, {"max", registered.error().max}});
      ++report.refused;
    }
  }
  for (std::size_t i = 0; i < snapshot.size(); ++i) {
    if (claimed[i]) continue;
    const Trigger& orphan = snapshot[i];
    switch (orphan_policy) {
      case types::OrphanPolicy::Keep:
        ++report.orphans_kept;
        break;
      case types::OrphanPolicy::Warn:
        ++report.orphans_kept;
        if (get(orphan.id)) {
          log::event(Level::Warn, "Runtime trigger has no matching manifest entry (reconcile_orphans=\"warn\") — keeping",
                     {{"radur", owner_text}, {"trigger_id", orphan.id.to_string()}, {"pattern", pattern_debug_text(orphan.pattern)}});
        }
        break;
      case types::OrphanPolicy::Delete:
        if (remove(orphan.id)) {
          ++report.deleted;
          log::event(Level::Info, "Removed orphan trigger (reconcile_orphans=\"delete\")",
                     {{"radur", owner_text}, {"trigger_id", orphan.id.to_string()}});
        }
        break;
    }
  }
  return report;
}

}  // namespace corvexa::kernel
