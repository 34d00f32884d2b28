/*
 * Keeps a goal run's records: the goal's entry in the shared goals document, its pause checkpoint,
 * its learnings and its row in the run table. GoalRunner reads the goal before each tick and
 * patches it after an answered one; a pause writes a checkpoint, which a later start or state
 * query reads back and a stop clears. Reads return store failures to the caller, so that a failed
 * read cannot pass for an absent record. Writes other than record_goal_learnings log their failure
 * and return, so a run carries on when one is lost.
 */
#include "kernel/goals/goal_records.h"

#include <fmt/format.h>

#include <limits>

#include "core/log.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "kernel/handle/memory_keys.h"

namespace corvexa::kernel::goals {

using core::log::Level;
using types::CorvexaError;

namespace {

constexpr std::string_view kLearningsPrefix = "goal_learnings_";

// Takes integers from 1 to 4294967295. Zero, negatives, 4294967296, fractions such as 3.0 and
// non-numbers give none, which lets the caller fall back to its default.
std::optional<std::uint32_t> positive_u32(const Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  // Unsigned values are read at their full width first; read as signed 64-bit, one above the
  // signed maximum would turn negative.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n >= 1 && n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
    return std::nullopt;
  }
  const auto n = value.get<std::int64_t>();
  if (n >= 1 && n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
  return std::nullopt;
}

// Anything that is not an integer of at least 0 counts as 0, including the null that stands for a
// missing member.
std::uint64_t non_negative(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
  return 0;
}

// A missing or non-text member gives none silently; text that does not parse gives none with a
// warning. Either way the rest of the checkpoint stays usable.
std::optional<core::Timestamp> checkpoint_timestamp(const Json& record, const char* key) {
  const auto found = record.find(key);
  if (found == record.end() || !found->is_string()) return std::nullopt;
  const auto& text = found->get_ref<const std::string&>();
  auto parsed = core::parse_rfc3339(text);
  if (!parsed) {
    core::log::event(Level::Warn, "Unparseable timestamp in goal pause checkpoint: " + parsed.error().display(),
                     {{"key", key}, {"value", text}});
    return std::nullopt;
  }
  return *parsed;
}

}  // namespace

std::optional<types::Goal> goal_from_json(const Json& entry) {
  auto goal = core::serde::from_json_value<types::Goal>(entry);
  if (!goal) return std::nullopt;
  return std::move(*goal);
}

// Error and none mean different things to callers: the run loop retries after an error but ends
// the run on none.
std::expected<std::optional<types::Goal>, CorvexaError> load_goal(const memory::KvStore& store, const core::Uuid& goal) {
  auto stored = store.get(shared_memory_namespace(), kGoalsDocumentKey);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored || !(*stored)->is_array()) return std::optional<types::Goal>();
  // Ids are compared as text, so an entry matches only when it is spelled exactly as to_string()
  // writes it.
  const std::string id = goal.to_string();
  for (const Json& entry : **stored) {
    if (!entry.is_object()) continue;
    const auto found = entry.find("id");
    if (found == entry.end() || !found->is_string() || found->get_ref<const std::string&>() != id) continue;
    // The search ends at the first entry with the id, even if that entry does not read as a goal;
    // a later duplicate is not tried.
    return goal_from_json(entry);
  }
  return std::optional<types::Goal>();
}

void patch_goal(const memory::KvStore& store, const core::Uuid& goal, types::GoalStatus status,
                std::optional<std::uint8_t> progress) {
  const std::string id = goal.to_string();
  // Tells a missing goals document, which is passed over in silence, from a real store failure,
  // which is logged.
  bool untouched = false;
  auto done = store.modify(shared_memory_namespace(), kGoalsDocumentKey,
                           [&](std::optional<Json> current) -> std::expected<Json, CorvexaError> {
                             if (!current || !current->is_array()) {
                               untouched = true;
                               return std::unexpected(CorvexaError::invalid_input("no goals document"));
                             }
                             for (Json& entry : *current) {
                               if (!entry.is_object()) continue;
                               const auto found = entry.find("id");
                               if (found == entry.end() || !found->is_string() ||
                                   found->get_ref<const std::string&>() != id) {
                                 continue;
                               }
                               // Without a reported progress the stored number stays as it is,
                               // while status and updated_at are still rewritten.
                               if (progress) entry["progress"] = *progress;
                               entry["status"] = std::string(types::display_name(status));
                               entry["updated_at"] = core::format_rfc3339_offset(core::now_utc());
                               break;
                             }
                             // Also reached when no entry has the id; the document is then handed
                             // back with its entries unchanged and nothing is logged.
                             return std::move(*current);
                           });
  if (!done && !untouched) {
    core::log::event(Level::Warn, "Failed to persist goal update: " + done.error().display(), {{"goal_id", id}});
  }
}

std::string pause_key(const core::Uuid& goal) { return std::string(kGoalPausePrefix) + goal.to_string(); }

// The key holds only the goal id, so a goal has one checkpoint and a later pause replaces the
// earlier one. The verifier's and evaluator's identities are not stored; GoalRunner::state takes
// them from the goal document.
void persist_pause_checkpoint(const memory::KvStore& store, const GoalRunState& state,
                              const std::vector<std::string>& learnings) {
  Json record = Json::object();
  record["radur_id"] = state.radur_id.to_string();
  record["iteration"] = state.iteration;
  record["max_iterations"] = state.max_iterations;
  record["verify_max_retries"] = state.verify_max_retries;
  record["last_progress"] = state.last_progress;
  record["started_at"] = core::format_rfc3339_offset(state.started_at);
  record["paused_at"] = core::format_rfc3339_offset(core::now_utc());
  record["learnings"] = learnings;
  if (auto written = store.set(shared_memory_namespace(), pause_key(state.goal_id), record); !written) {
    core::log::event(Level::Warn, "Failed to persist goal pause checkpoint \u2014 resume will restart the goal",
                     {{"goal_id", state.goal_id.to_string()}, {"error", written.error().display()}});
  }
}

// The agent id is the one member a checkpoint must have. Every other member falls back to zero,
// none or an empty list when it is missing or malformed.
std::expected<std::optional<PauseCheckpoint>, CorvexaError> load_pause_checkpoint(const memory::KvStore& store,
                                                                                  const core::Uuid& goal) {
  auto stored = store.get(shared_memory_namespace(), pause_key(goal));
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::optional<PauseCheckpoint>();
  const Json& record = **stored;
  std::optional<types::RadurId> radur;
  if (record.is_object()) {
    const auto found = record.find("radur_id");
    if (found != record.end() && found->is_string()) {
      if (auto id = types::RadurId::parse(found->get_ref<const std::string&>())) radur = *id;
    }
  }
  if (!radur) {
    core::log::event(Level::Warn,
                     "Goal pause checkpoint has no valid radur_id; it cannot seed a resume and is ignored",
                     {{"goal_id", goal.to_string()}});
    return std::optional<PauseCheckpoint>();
  }
  PauseCheckpoint cp;
  cp.radur_id = *radur;
  // Answers a shared null for a missing member, so the readers below need no separate check. The
  // null is static because the lambda returns a reference that must outlive the call.
  const auto at = [&](const char* key) -> const Json& {
    static const Json kNull;
    const auto found = record.find(key);
    return found == record.end() ? kNull : *found;
  };
  cp.iteration = static_cast<std::uint32_t>(non_negative(at("iteration")));
  cp.max_iterations = positive_u32(at("max_iterations"));
  cp.verify_max_retries = positive_u32(at("verify_max_retries"));
  // The limit is applied before narrowing to eight bits: a stored 300 becomes 100, where a bare
  // cast would give 44.
  cp.last_progress = static_cast<std::uint8_t>(std::min<std::uint64_t>(non_negative(at("last_progress")), 100));
  cp.started_at = checkpoint_timestamp(record, "started_at");
  cp.paused_at = checkpoint_timestamp(record, "paused_at");
  if (const Json& list = at("learnings"); list.is_array()) {
    for (const Json& item : list) {
      if (item.is_string()) cp.learnings.push_back(item.get<std::string>());
    }
  }
  return std::optional<PauseCheckpoint>(std::move(cp));
}

void clear_pause_checkpoint(const memory::KvStore& store, const core::Uuid& goal) {
  if (auto removed = store.remove(shared_memory_namespace(), pause_key(goal)); !removed) {
    core::log::event(Level::Warn, "Failed to clear goal pause checkpoint",
                     {{"goal_id", goal.to_string()}, {"error", removed.error().display()}});
  }
}

std::expected<void, CorvexaError> record_goal_learnings(const memory::KvStore& store, const core::Uuid& goal,
                                                        core::Timestamp started_at,
                                                        const std::vector<std::string>& learnings) {
  // The run's start in milliseconds ends the key, so runs of one goal that began at different
  // times keep separate records instead of overwriting each other.
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(started_at.time_since_epoch()).count();
  Json record = Json::object();
  record["goal_id"] = goal.to_string();
  record["learnings"] = learnings;
  record["captured_at"] = core::format_rfc3339_offset(core::now_utc());
  auto written = store.set(shared_memory_namespace(),
                           fmt::format("{}{}_{}", kLearningsPrefix, goal.to_string(), millis), record);
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

// The phase is stored as its text name, which recover_stale_runs later compares with "running".
// The verifier and evaluator settings have no place in the row.
memory::GoalRunRow row_from_state(const GoalRunState& state) {
  memory::GoalRunRow row;
  row.goal_id = state.goal_id.to_string();
  row.radur_id = state.radur_id.to_string();
  row.phase = std::string(phase_name(state.phase));
  row.iteration = state.iteration;
  row.max_iterations = state.max_iterations;
  row.last_progress = state.last_progress;
  row.last_error = state.last_error;
  row.started_at = core::format_rfc3339_offset(state.started_at);
  row.updated_at = core::format_rfc3339_offset(state.updated_at);
  return row;
}

// A null store means runs are not persisted, and the call does nothing. The flag is false here,
// while GoalRunner::start passes true when it writes the first row of a new run.
void persist_run(const memory::GoalRunStore* store, const GoalRunState& state) {
  if (!store) return;
  if (auto done = store->upsert_run(row_from_state(state), false); !done) {
    core::log::event(Level::Warn, "Failed to persist goal run state: " + done.error().display(),
                     {{"goal_id", state.goal_id.to_string()}});
  }
}

void delete_persisted_run(const memory::GoalRunStore* store, const core::Uuid& goal) {
  if (!store) return;
  if (auto done = store->delete_run(goal.to_string()); !done) {
    core::log::event(Level::Warn, "Failed to delete persisted goal run: " + done.error().display(),
                     {{"goal_id", goal.to_string()}});
  }
}

}  // namespace corvexa::kernel::goals
