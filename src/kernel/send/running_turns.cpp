/*
 * Keeps the table of turns in flight, through which other threads find, stop or replace them. A
 * turn is inserted under its agent and session, and its guard calls remove_own when it ends.
 * Stopping only signals the turn and leaves its entry for that guard, whereas the sweep signals
 * and erases at once.
 */
#include "kernel/send/running_turns.h"

namespace corvexa::kernel {

std::optional<RunningTurn> RunningTurns::insert(const Key& key, RunningTurn turn) {
  std::lock_guard guard(mutex_);
  auto it = turns_.find(key);
  if (it == turns_.end()) {
    turns_.emplace(key, std::move(turn));
    return std::nullopt;
  }
  // The old entry is moved out before being overwritten, because its interrupt and stop source are
  // the caller's only means to end the superseded turn.
  RunningTurn older = std::move(it->second);
  it->second = std::move(turn);
  return older;
}

bool RunningTurns::remove_own(const Key& key, const std::string& turn_id) {
  std::lock_guard guard(mutex_);
  auto it = turns_.find(key);
  // If turn A was replaced by turn B, A's guard arrives here with A's id, finds B's and leaves the
  // entry alone.
  if (it == turns_.end() || it->second.turn_id != turn_id) return false;
  turns_.erase(it);
  return true;
}

std::optional<std::string> RunningTurns::turn_id(const Key& key) const {
  std::lock_guard guard(mutex_);
  auto it = turns_.find(key);
  if (it == turns_.end()) return std::nullopt;
  return it->second.turn_id;
}

std::optional<std::pair<std::string, runtime::turn::SessionInterrupt>> RunningTurns::any_turn_for(
    const std::string& radur_id) const {
  std::lock_guard guard(mutex_);
  for (const auto& [key, turn] : turns_) {
    // Keys are sorted, so with several sessions running the one with the lowest session id is
    // returned.
    if (key.first == radur_id) return std::pair{key.second, turn.interrupt};
  }
  return std::nullopt;
}

std::optional<runtime::turn::SessionInterrupt> RunningTurns::any_interrupt_for(const std::string& radur_id) const {
  std::lock_guard guard(mutex_);
  for (const auto& [key, turn] : turns_) {
    if (key.first == radur_id) return turn.interrupt;
  }
  return std::nullopt;
}

std::size_t RunningTurns::stop_all(const std::string& radur_id) {
  std::lock_guard guard(mutex_);
  std::size_t stopped = 0;
  for (auto& [key, turn] : turns_) {
    if (!radur_id.empty() && key.first != radur_id) continue;
    turn.interrupt.cancel();
    // Stop callbacks registered on this source run right here, with the mutex held, so they must
    // not call back into this object.
    turn.abort.request_stop();
    ++stopped;
  }
  return stopped;
}

bool RunningTurns::stop(const Key& key) {
  std::lock_guard guard(mutex_);
  const auto it = turns_.find(key);
  if (it == turns_.end()) return false;
  it->second.interrupt.cancel();
  it->second.abort.request_stop();
  return true;
}

std::size_t RunningTurns::sweep_dead(const std::function<bool(std::string_view radur_id)>& live) {
  std::lock_guard guard(mutex_);
  std::size_t removed = 0;
  for (auto it = turns_.begin(); it != turns_.end();) {
    if (live(it->first.first)) {
      ++it;
      continue;
    }
    it->second.interrupt.cancel();
    it->second.abort.request_stop();
    // The swept turn may still be winding down; its later remove_own finds no entry and returns
    // false.
    it = turns_.erase(it);
    ++removed;
  }
  return removed;
}

std::size_t RunningTurns::size() const {
  std::lock_guard guard(mutex_);
  return turns_.size();
}

std::vector<std::string> RunningTurns::session_ids_of(const std::string& radur_id) const {
  // No lock is taken here, since running_sessions_of locks the same non-recursive mutex.
  std::vector<std::string> out;
  for (auto& [session, started] : running_sessions_of(radur_id)) out.push_back(std::move(session));
  return out;
}

std::vector<std::pair<std::string, std::chrono::system_clock::time_point>> RunningTurns::running_sessions_of(
    const std::string& radur_id) const {
  std::lock_guard guard(mutex_);
  std::vector<std::pair<std::string, std::chrono::system_clock::time_point>> out;
  // Keys sort by agent first, so one agent's turns are one run of the map.
  for (auto it = turns_.lower_bound(Key{radur_id, {}}); it != turns_.end() && it->first.first == radur_id; ++it) {
    out.emplace_back(it->first.second, it->second.started_at);
  }
  return out;
}

}  // namespace corvexa::kernel
