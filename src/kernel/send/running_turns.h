#pragma once

// The turns in flight, keyed by (agent, session): each entry holds the
// turn's id, its stop source (the abort handle), its interrupt and its start
// time. A newer turn of the same pair replaces the entry; a finishing turn
// removes the entry only when it is still its own, so it never drops a newer
// turn's abort handle or interrupt.
//
// Threading: every member may be called from any thread; one mutex guards
// the map and is never held across a call out.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/turn/loop_types.h"
#include "types/identity/ids.h"

namespace corvexa::kernel {

struct RunningTurn {
  std::string turn_id;
  std::stop_source abort;
  runtime::turn::SessionInterrupt interrupt;
  std::chrono::system_clock::time_point started_at;
};

class RunningTurns {
 public:
  using Key = std::pair<std::string, std::string>;  // agent id, session id

  // The session and interrupt of one running turn of the agent, if any.
  std::optional<std::pair<std::string, runtime::turn::SessionInterrupt>> any_turn_for(const std::string& radur_id) const;
  static Key key_of(const types::RadurId& radur, const types::SessionId& session) {
    return {radur.to_string(), session.to_string()};
  }

  // Registers `turn`; answers the entry it replaced (a turn of the same pair
  // still in flight), which the caller aborts.
  std::optional<RunningTurn> insert(const Key& key, RunningTurn turn);
  // Removes the entry of `key` when it belongs to `turn_id`; true when it did.
  bool remove_own(const Key& key, const std::string& turn_id);
  // The turn id registered for `key`, if any.
  std::optional<std::string> turn_id(const Key& key) const;
  // The interrupt of any running turn of agent `radur_id`, or none.
  std::optional<runtime::turn::SessionInterrupt> any_interrupt_for(const std::string& radur_id) const;
  // Cancels the interrupt and aborts every turn of agent `radur_id` (or of
  // every agent when empty); answers how many were stopped. Entries stay
  // until their turns end.
  std::size_t stop_all(const std::string& radur_id = {});
  // Cancels the interrupt and aborts the turn of `key`; false when none runs.
  bool stop(const Key& key);
  std::size_t size() const;
  // Aborts and removes every turn of an agent for which `live` answers false
  // (an agent no longer registered); answers how many went.
  std::size_t sweep_dead(const std::function<bool(std::string_view radur_id)>& live);
  // The session ids (as registered) with a turn of agent `radur_id` in flight.
  std::vector<std::string> session_ids_of(const std::string& radur_id) const;
  // The same with each turn's start time, in session id order.
  std::vector<std::pair<std::string, std::chrono::system_clock::time_point>> running_sessions_of(
      const std::string& radur_id) const;

 private:
  mutable std::mutex mutex_;
  std::map<Key, RunningTurn> turns_;
};

// Removes the turn's entry when the turn ends, on every exit.
class RunningTurnGuard {
 public:
  RunningTurnGuard(RunningTurns& turns, RunningTurns::Key key, std::string turn_id)
      : turns_(&turns), key_(std::move(key)), turn_id_(std::move(turn_id)) {}
  RunningTurnGuard(const RunningTurnGuard&) = delete;
  RunningTurnGuard& operator=(const RunningTurnGuard&) = delete;
  ~RunningTurnGuard() { turns_->remove_own(key_, turn_id_); }

 private:
  RunningTurns* turns_;
  RunningTurns::Key key_;
  std::string turn_id_;
};

}  // namespace corvexa::kernel
