#pragma once

// The turn locks: one first-come-first-served lock per agent and one per
// explicitly named session, created on first use and kept for the kernel's
// life, and the rule for which of them a turn takes.
//
// Threading: every member may be used from any thread. The maps are locked
// only for the moment of a lookup; no map lock is held across a wait.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "types/identity/ids.h"

namespace corvexa::kernel {

// A mutual-exclusion lock that serves waiters in arrival order (a ticket
// lock). Safe for use from any thread.
class TicketMutex {
 public:
  // Waits for this caller's turn; false when `stop` fired first (the ticket
  // is then given up, and later waiters are not held back by it).
  bool lock(std::stop_token stop = {});
  void unlock();
  // Callers holding or waiting for the lock (for tests and diagnostics).
  std::uint64_t queued() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
  std::vector<std::uint64_t> abandoned_;  // tickets given up before their turn
  void advance_locked();
};

// A held turn lock; releasing happens at destruction.
class TurnLockGuard {
 public:
  TurnLockGuard() = default;
  explicit TurnLockGuard(std::shared_ptr<TicketMutex> lock) : lock_(std::move(lock)) {}
  TurnLockGuard(TurnLockGuard&& other) noexcept : lock_(std::move(other.lock_)) {}
  TurnLockGuard& operator=(TurnLockGuard&& other) noexcept {
    if (this != &other) {
      release();
      lock_ = std::move(other.lock_);
    }
    return *this;
  }
  TurnLockGuard(const TurnLockGuard&) = delete;
  TurnLockGuard& operator=(const TurnLockGuard&) = delete;
  ~TurnLockGuard() { release(); }
  void release() {
    if (lock_) std::exchange(lock_, nullptr)->unlock();
  }
  explicit operator bool() const { return lock_ != nullptr; }

 private:
  std::shared_ptr<TicketMutex> lock_;
};

// Which lock a turn's scope names.
enum class TurnLockScope : std::uint8_t { Radur, Session };

// The locks a turn holds, in the order it takes them.
struct HeldTurnLocks {
  TurnLockGuard radur;
  TurnLockGuard session;
};

// The two maps of turn locks.
class TurnLocks {
 public:
  std::shared_ptr<TicketMutex> radur_lock(const types::RadurId& id);
  std::shared_ptr<TicketMutex> session_lock(const types::SessionId& id);

  // Takes the locks of one turn. An agent-scoped turn takes the agent's lock
  // and then the lock of the session it resolved to; a session-scoped turn
  // takes that session's lock alone. So one session never runs two turns,
  // whichever road reached it, while keyed conversations still run beside the
  // agent's own. Waits in arrival order on each; gives up (answering none,
  // holding nothing) when `stop` fires.
  std::optional<HeldTurnLocks> acquire(TurnLockScope scope, const types::RadurId& radur,
                                       const types::SessionId& session, std::stop_token stop = {});

  // Drops the locks nobody but this table holds: an agent's lock when
  // `is_live` answers false for the agent, a session's lock whatever its
  // owner. A lock held or waited for (its handle shared) stays. Answers how
  // many went.
  std::size_t sweep_idle(const std::function<bool(std::string_view radur_id)>& is_live);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<TicketMutex>> radur_locks_;
  std::unordered_map<std::string, std::shared_ptr<TicketMutex>> session_locks_;
};

// The scope of a turn: session-scoped when an explicit session is given and
// the agent is unknown or its current session differs; agent-scoped
// otherwise.
TurnLockScope turn_lock_scope(const std::optional<types::SessionId>& current_session,
                              const std::optional<types::SessionId>& explicit_session);

// The refusal of a send whose lock its own call chain already holds, or none
// when the chain holds it not. `held_radurs` and `held_sessions` are the
// chain's held sets as hyphenated ids.
std::optional<std::string> reentrancy_refusal(TurnLockScope scope, const types::RadurId& target,
                                              const std::optional<types::SessionId>& session,
                                              const std::vector<std::string>& held_radurs,
                                              const std::vector<std::string>& held_sessions);

}  // namespace corvexa::kernel
