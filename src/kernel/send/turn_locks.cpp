/*
 * Queues turns on per-agent and per-session locks and detects a send that would wait on its own
 * call chain. A lock hands out rising ticket numbers and serves them in order, stepping over
 * tickets whose waiters gave up. The table creates locks on demand and shares them by handle, so
 * the handle's use count tells the sweep which ones are idle. A caller first derives the scope,
 * then checks for re-entrancy, and only then acquires, because a chain waiting on its own lock
 * would not wake by itself.
 */
#include "kernel/send/turn_locks.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace corvexa::kernel {

bool TicketMutex::lock(std::stop_token stop) {
  std::unique_lock guard(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  // The wait ends with the predicate's value, so a caller whose turn has come gets the lock even
  // if the stop has already been requested.
  const bool served = wake_.wait(guard, stop, [&] { return serving_ == ticket; });
  if (served) return true;
  // Given up: when the turn has come meanwhile, pass it on; otherwise mark
  // the ticket so the holder before it skips it.
  if (serving_ == ticket) {
    ++serving_;
    advance_locked();
    wake_.notify_all();
  } else {
    // The number stays in the sequence. Without this mark, serving_ would stop at a ticket nobody
    // waits on and block everyone behind it.
    abandoned_.push_back(ticket);
  }
  return false;
}

void TicketMutex::unlock() {
  std::lock_guard guard(mutex_);
  ++serving_;
  advance_locked();
  // Waiters share one condition but each wants its own number; waking just one could pick the
  // wrong ticket and leave the next in line asleep.
  wake_.notify_all();
}

// Needs mutex_ held. With tickets 1 and 2 abandoned, an unlock by ticket 0 sets serving_ to 1, and
// the loop moves it on to 3.
void TicketMutex::advance_locked() {
  for (;;) {
    auto it = std::find(abandoned_.begin(), abandoned_.end(), serving_);
    if (it == abandoned_.end()) return;
    abandoned_.erase(it);
    ++serving_;
  }
}

std::uint64_t TicketMutex::queued() const {
  std::lock_guard guard(mutex_);
  // Abandoned tickets still lie between the two counters: with 4 issued, ticket 0 served and
  // ticket 2 given up, the answer is 4 - 0 - 1 = 3.
  return next_ticket_ - serving_ - abandoned_.size();
}

namespace {

std::shared_ptr<TicketMutex> get_or_create(std::mutex& mutex,
                                           std::unordered_map<std::string, std::shared_ptr<TicketMutex>>& map,
                                           std::string key) {
  std::lock_guard guard(mutex);
  auto& slot = map[std::move(key)];
  if (!slot) slot = std::make_shared<TicketMutex>();
  return slot;
}

}  // namespace

std::shared_ptr<TicketMutex> TurnLocks::radur_lock(const types::RadurId& id) {
  return get_or_create(mutex_, radur_locks_, id.to_string());
}

std::shared_ptr<TicketMutex> TurnLocks::session_lock(const types::SessionId& id) {
  return get_or_create(mutex_, session_locks_, id.to_string());
}

std::size_t TurnLocks::sweep_idle(const std::function<bool(std::string_view radur_id)>& is_live) {
  std::lock_guard guard(mutex_);
  // Under the table's lock no new handle can be taken from the table, so a
  // use count of 1 is a lock nobody holds or waits for.
  const std::size_t radurs = std::erase_if(
      radur_locks_, [&](const auto& entry) { return entry.second.use_count() == 1 && !is_live(entry.first); });
  // No liveness check is needed here: a later turn on the session gets a new lock with its tickets
  // starting at 0.
  const std::size_t sessions =
      std::erase_if(session_locks_, [](const auto& entry) { return entry.second.use_count() == 1; });
  return radurs + sessions;
}

std::optional<HeldTurnLocks> TurnLocks::acquire(TurnLockScope scope, const types::RadurId& radur,
                                                const types::SessionId& session, std::stop_token stop) {
  HeldTurnLocks held;
  if (scope == TurnLockScope::Radur) {
    auto radur_mutex = radur_lock(radur);
    if (!radur_mutex->lock(stop)) return std::nullopt;
    // The guard is made only after lock() succeeded, since its destructor unlocks whatever it
    // holds.
    held.radur = TurnLockGuard(std::move(radur_mutex));
  }
  auto session_mutex = session_lock(session);
  // Giving up here also frees the agent's lock, through the destructor of `held`.
  if (!session_mutex->lock(stop)) return std::nullopt;
  held.session = TurnLockGuard(std::move(session_mutex));
  return held;
}

TurnLockScope turn_lock_scope(const std::optional<types::SessionId>& current_session,
                              const std::optional<types::SessionId>& explicit_session) {
  // With current session S1, an explicit S1 stays agent-scoped, while an explicit S2 takes only
  // the lock of S2.
  if (explicit_session && (!current_session || *current_session != *explicit_session)) {
    return TurnLockScope::Session;
  }
  return TurnLockScope::Radur;
}

namespace {

// Sorting a copy makes the text independent of the order of the held set: held {b, a} and last a
// give "a -> b -> a".
std::string chain_text(std::vector<std::string> held, std::string last) {
  std::sort(held.begin(), held.end());
  held.push_back(std::move(last));
  return fmt::format("{}", fmt::join(held, " -> "));
}

}  // namespace

std::optional<std::string> reentrancy_refusal(TurnLockScope scope, const types::RadurId& target,
                                              const std::optional<types::SessionId>& session,
                                              const std::vector<std::string>& held_radurs,
                                              const std::vector<std::string>& held_sessions) {
  if (scope == TurnLockScope::Session && session) {
    const std::string id = session->to_string();
    if (std::find(held_sessions.begin(), held_sessions.end(), id) == held_sessions.end()) return std::nullopt;
    return fmt::format(
        "radur_send: re-entrant message on session {} would deadlock its per-session message lock (transitive "
        "A->B->A cycle reusing the same conversation_key). Currently-held session locks on this task: [{}]. Break "
        "the cycle or use a different conversation_key for the callback.",
        id, chain_text(held_sessions, id));
  }
  // Only the agent's lock is checked on this path; send_message_full checks the resolved session
  // itself once the turn is planned.
  const std::string id = target.to_string();
  if (std::find(held_radurs.begin(), held_radurs.end(), id) == held_radurs.end()) return std::nullopt;
  return fmt::format(
      "radur_send: re-entrant message to agent {} would deadlock its per-agent message lock (transitive A->B->A "
      "cycle). Currently-held agent locks on this task: [{}]. Break the cycle or use the task queue for the "
      "callback.",
      id, chain_text(held_radurs, id));
}

}  // namespace corvexa::kernel
