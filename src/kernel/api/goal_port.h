#pragma once

// What the goal endpoints reach of the kernel: the structured store that
// keeps the goals document, and the run control of the goal runner (start,
// resume, stop, stop after a goal write, pause, run state). The kernel
// registers its port at boot; goal_port_of finds it from the kernel's API
// facade. Every operation is synchronous and safe from any thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/time.h"
#include "core/uuid.h"
#include "types/identity/ids.h"

namespace corvexa::memory {
class KvStore;
}
namespace corvexa::runtime::handle {
class KernelHandle;
}

namespace corvexa::kernel {

class KernelApi;

// The key of the goals document in the shared namespace.
inline constexpr std::string_view kGoalsDocumentKey = "__corvexa_goals";
// The key prefix of a paused run's checkpoint (then the goal id).
inline constexpr std::string_view kGoalPausePrefix = "goal_pause_";

enum class GoalRunPhase : std::uint8_t { Running, Paused, Finished, MaxIterationsReached, RateLimited, Stopped };
std::string_view phase_name(GoalRunPhase phase);

// The live state of one goal run.
struct GoalRunState {
  core::Uuid goal_id;
  types::RadurId radur_id;
  GoalRunPhase phase = GoalRunPhase::Running;
  std::uint32_t iteration = 0;
  std::uint32_t max_iterations = 0;
  std::uint8_t last_progress = 0;
  std::optional<std::string> last_error;
  std::optional<types::RadurId> verify_radur_id;
  std::uint32_t verify_max_retries = 0;
  std::optional<std::string> evaluator_model;
  core::Timestamp started_at{};
  core::Timestamp updated_at{};
};

// The JSON form: keys in field order; the three optional ones left out
// when unset.
Json goal_run_state_json(const GoalRunState& state);

struct GoalRunRequest {
  core::Uuid goal_id;
  types::RadurId radur_id;
  std::optional<std::uint32_t> max_iterations;
  bool loop_engineering = false;
  std::optional<types::RadurId> verify_radur_id;
  std::optional<std::uint32_t> verify_max_retries;
  std::optional<std::string> evaluator_model;
};

enum class GoalRunStartOutcome : std::uint8_t { Started, GoalNotFound, Failed };

class GoalPort {
 public:
  virtual ~GoalPort() = default;
  // The store of the goals document and the run records; never null.
  virtual std::shared_ptr<const memory::KvStore> goal_store() const = 0;
  virtual GoalRunStartOutcome start_goal_run(const GoalRunRequest& request) = 0;
  virtual GoalRunStartOutcome resume_goal_run(const GoalRunRequest& request) = 0;
  virtual bool stop_goal_run(const core::Uuid& goal) = 0;
  virtual bool stop_goal_run_after_goal_write(const core::Uuid& goal) = 0;
  virtual bool pause_goal_run(const core::Uuid& goal) = 0;
  virtual std::optional<GoalRunState> goal_run_state(const core::Uuid& goal) = 0;
};

// Makes `port` the goal port of the kernel whose own handle is `handle`
// (kept while the handle lives).
void register_goal_port(const std::shared_ptr<runtime::handle::KernelHandle>& handle,
                        std::shared_ptr<GoalPort> port);
// The goal port of the kernel behind `api`; null when it registered none.
std::shared_ptr<GoalPort> goal_port_of(KernelApi& api);

}  // namespace corvexa::kernel
