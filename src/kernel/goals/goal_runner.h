#pragma once

// The registry of goal runs: one entry per goal with a live run (or one a
// restart interrupted, surfaced by recover_stale_runs), the launch of each
// run's task and the run control (start, stop, pause, state). A run task
// drives its agent toward the goal in ticks until the agent reports it done
// or blocked, the iteration cap, repeated failures, a stop, a pause or the
// daemon's shutdown; a paused run lives on as its pause checkpoint only.
//
// Threading: every method may be called from any thread. Starts, stops,
// pauses and recovery serialise on one control mutex held for their whole
// length (store I/O included); state() takes only the map's and the run's
// own locks. No lock is held across an agent call, a model call or a wait.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "kernel/api/goal_port.h"
#include "memory/goal_run_store.h"
#include "memory/knowledge/kv_store.h"

namespace corvexa::kernel::goals {

// Ticks of a run when the request and the checkpoint name no cap.
inline constexpr std::uint32_t kDefaultMaxIterations = 25;
inline constexpr std::uint32_t kDefaultVerifyRetries = 3;

// How a run reaches the rest of the kernel.
struct GoalRunCallbacks {
  // Delivers `text` to an agent and waits for its reply (or the error text).
  std::function<std::expected<std::string, std::string>(const types::RadurId&, const std::string&, std::stop_token)>
      send;
  // One model call with `model` and the prompt; unset: no evaluator.
  std::function<std::expected<std::string, std::string>(const std::string&, const std::string&, std::stop_token)>
      evaluate;
  // Takes the learnings of a finished loop-engineering run; may be unset.
  std::function<void(const std::vector<std::string>&)> learnings_sink;
  // Runs a task body on a thread of its own.
  std::function<void(std::function<void()>)> spawn;
};

class GoalRunner : public std::enable_shared_from_this<GoalRunner> {
 public:
  GoalRunner(std::stop_token shutdown, std::shared_ptr<memory::GoalRunStore> runs,
             std::shared_ptr<memory::KvStore> store);

  // Launches a run of the goal (resuming from its pause checkpoint when it
  // has one), after ending any earlier run of it. The title is the goal's,
  // as captured for the evaluator.
  GoalRunStartOutcome start(const GoalRunRequest& request, const std::string& title, GoalRunCallbacks callbacks);
  // Ends the goal's run (with `goal_written`, the ending run never writes
  // the goals document again), deletes its row and discards its pause
  // checkpoint. True when there was a run, a recovered entry or a checkpoint.
  bool stop(const core::Uuid& goal, bool goal_written);
  // Asks a live run to checkpoint and end; false when there is none.
  bool pause(const core::Uuid& goal);
  // The live or recovered state, or a paused run's state from its
  // checkpoint; none when the goal has no run.
  std::optional<GoalRunState> state(const core::Uuid& goal) const;
  // Demotes the goal_runs rows still "running" and at least
  // `stale_after_secs` old to stopped ("Interrupted by daemon restart") and
  // surfaces each as a stopped run without a task. The demoted goal ids.
  std::vector<core::Uuid> recover_stale_runs(std::uint64_t stale_after_secs);

  struct Run;

 private:
  bool stop_locked(const core::Uuid& goal, bool goal_written);
  void finish(const core::Uuid& goal, std::uint64_t generation);

  std::stop_token shutdown_;
  std::shared_ptr<memory::GoalRunStore> runs_store_;
  std::shared_ptr<memory::KvStore> store_;
  std::mutex control_mutex_;
  mutable std::mutex map_mutex_;
  std::unordered_map<core::Uuid, std::shared_ptr<Run>> runs_;  // guarded by map_mutex_
  std::uint64_t generation_ = 0;                                // guarded by map_mutex_
};

}  // namespace corvexa::kernel::goals
