#pragma once

// The background tasks that belong to one agent: work a turn or an
// operation starts for the agent and does not wait for (a compaction after
// the turn, a session label, a summary). Killing the agent stops every task
// it still has; a task started for an agent that is already gone is stopped
// at once.
//
// A task is stopped by asking, not by force: its body watches the stop
// token of its WatcherTask and ends early when it fires.
//
// Threading: every member may be called from any thread. Each agent's slot
// has its own lock, taken only for the registration check and the list
// update; the table's lock is held only while a slot is looked up.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "types/identity/ids.h"

namespace corvexa::kernel {

class RadurRegistry;

// A handle on one background task of an agent. Copies share one state: the
// task's stop request and whether the task has ended.
class WatcherTask {
 public:
  WatcherTask();

  // The token the task's body watches.
  std::stop_token stop_token() const;
  // Asks the task to stop; it ends at its next check of the token.
  void abort();
  bool abort_requested() const;
  // Called by the task when its body has returned (or thrown).
  void mark_finished();
  bool finished() const;

 private:
  struct State {
    std::stop_source stop;
    std::atomic<bool> finished{false};
  };
  std::shared_ptr<State> state_;
};

class RadurWatcherSlots {
 public:
  // Keeps `task` among the agent's tasks, dropping the ones that have
  // finished; when `registry` no longer holds the agent the task is aborted
  // instead (answers false).
  bool register_watcher(const types::RadurId& radur, WatcherTask task, const RadurRegistry& registry);
  // Takes the agent's slot out and aborts every task in it; answers how
  // many were aborted. An agent without a slot: 0.
  std::size_t abort_all(const types::RadurId& radur);
  // The agent's tasks that have not finished yet.
  std::size_t running(const types::RadurId& radur) const;
  // Drops the handles of ended tasks from every slot, keeping the rest in
  // their order; answers how many went. Slots stay, even when emptied.
  std::size_t drop_finished();

 private:
  struct Slot {
    std::mutex mutex;
    std::vector<WatcherTask> tasks;  // guarded by mutex
  };
  mutable std::mutex mutex_;
  std::unordered_map<types::RadurId, std::shared_ptr<Slot>> slots_;  // guarded by mutex_
};

}  // namespace corvexa::kernel
