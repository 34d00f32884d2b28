#pragma once

// The tool decisions of each agent's last finished turn, kept in memory for
// the agent's trace view; a turn's list replaces the one before it. Nothing
// survives a restart.
//
// Threading: every operation may be called from several threads at once.

#include <map>
#include <shared_mutex>
#include <vector>

#include "types/identity/ids.h"
#include "types/tool/tool_deferred.h"

namespace corvexa::kernel {

class TurnTraces {
 public:
  // Keeps `traces` as `radur`'s last turn's decisions.
  void record(const types::RadurId& radur, std::vector<types::DecisionTrace> traces) {
    std::unique_lock lock(mutex_);
    traces_[radur] = std::move(traces);
  }
  // A copy of `radur`'s last turn's decisions; empty when none was kept.
  std::vector<types::DecisionTrace> of(const types::RadurId& radur) const {
    std::shared_lock lock(mutex_);
    const auto found = traces_.find(radur);
    return found == traces_.end() ? std::vector<types::DecisionTrace>{} : found->second;
  }
  // Forgets `radur` (when it is killed).
  void forget(const types::RadurId& radur) {
    std::unique_lock lock(mutex_);
    traces_.erase(radur);
  }
  // The garbage-collection pass: drops the lists of agents `alive` rejects
  // and answers how many went; every other list keeps only its newest
  // kKeptTraces decisions (a trim that is not counted).
  template <class Alive>
  std::size_t sweep(Alive alive) {
    std::unique_lock lock(mutex_);
    std::size_t removed = 0;
    for (auto it = traces_.begin(); it != traces_.end();) {
      if (!alive(it->first)) {
        it = traces_.erase(it);
        ++removed;
        continue;
      }
      auto& list = it->second;  // oldest first
      if (list.size() > kKeptTraces) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(kKeptTraces));
      ++it;
    }
    return removed;
  }

  static constexpr std::size_t kKeptTraces = 15;

 private:
  mutable std::shared_mutex mutex_;
  std::map<types::RadurId, std::vector<types::DecisionTrace>> traces_;  // guarded by mutex_
};

}  // namespace corvexa::kernel
