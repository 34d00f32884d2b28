#pragma once

// The records a goal run reads and writes in the structured store, all
// under the shared namespace: the goals document (read here, patched by the
// run), one pause checkpoint per paused run and one learnings record per
// run; and the run's goal_runs row. Synchronous, blocking store I/O; any
// thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "kernel/api/goal_port.h"
#include "memory/goal_run_store.h"
#include "memory/knowledge/kv_store.h"
#include "types/scheduler/goal.h"

namespace corvexa::kernel::goals {

// The entry as a goal (types::Goal's reader), or none when it does not read
// as one.
std::optional<types::Goal> goal_from_json(const Json& entry);

// The first entry of the goals document whose "id" is the goal's id text;
// none when the document is absent, is no array, or the entry does not read
// as a goal. A store failure is the error.
std::expected<std::optional<types::Goal>, types::CorvexaError> load_goal(const memory::KvStore& store,
                                                                         const core::Uuid& goal);

// Sets the goal's status, progress (when given) and updated_at in one
// read-modify-write of the document, keeping the entry's other members;
// logs its own failure.
void patch_goal(const memory::KvStore& store, const core::Uuid& goal, types::GoalStatus status,
                std::optional<std::uint8_t> progress);

struct PauseCheckpoint {
  types::RadurId radur_id;
  std::uint32_t iteration = 0;
  std::optional<std::uint32_t> max_iterations;
  std::optional<std::uint32_t> verify_max_retries;
  std::uint8_t last_progress = 0;
  std::optional<core::Timestamp> started_at;
  std::optional<core::Timestamp> paused_at;
  std::vector<std::string> learnings;
};

std::string pause_key(const core::Uuid& goal);
void persist_pause_checkpoint(const memory::KvStore& store, const GoalRunState& state,
                              const std::vector<std::string>& learnings);
// None when there is no checkpoint, or it holds no valid agent id.
std::expected<std::optional<PauseCheckpoint>, types::CorvexaError> load_pause_checkpoint(
    const memory::KvStore& store, const core::Uuid& goal);
void clear_pause_checkpoint(const memory::KvStore& store, const core::Uuid& goal);

std::expected<void, types::CorvexaError> record_goal_learnings(const memory::KvStore& store, const core::Uuid& goal,
                                                               core::Timestamp started_at,
                                                               const std::vector<std::string>& learnings);

memory::GoalRunRow row_from_state(const GoalRunState& state);
void persist_run(const memory::GoalRunStore* store, const GoalRunState& state);
void delete_persisted_run(const memory::GoalRunStore* store, const core::Uuid& goal);

}  // namespace corvexa::kernel::goals
