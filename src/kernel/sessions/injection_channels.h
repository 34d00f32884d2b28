#pragma once

// The injection channels of running turns: one bounded channel of
// RadurLoopSignal per (agent, session) whose turn is running, through which a
// message typed meanwhile, an approval decision or a finished background task
// reaches the running agent loop instead of starting a second turn.
//
// Each set-up hands back a lease carrying a generation tag; ending the lease
// removes the entry only while the entry is still that lease's own, so the
// end of an older turn never removes the channel of a newer turn of the same
// session that replaced it.
//
// Threading: every member may be called from any thread. Sends never wait
// and happen outside the map's lock.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/turn/turn_signals.h"
#include "types/identity/ids.h"

namespace corvexa::kernel::sessions {

// Every channel a targeted injection found was full.
struct InjectionBackpressure {
  std::size_t full_channels = 0;
  types::RadurId radur;

  // "all <n> injection channel(s) for agent <id> are full; retry shortly"
  std::string message() const;
  // "Backpressure: " followed by message().
  std::string display() const;
};

// How a signal offered to one session's channel fared.
enum class SignalDelivery {
  Delivered,
  Full,    // the channel holds kTurnSignalCapacity undrained signals
  NoTurn,  // no running turn: no entry, or its loop is gone
};

namespace detail {
struct InjectionState;
}

// The channel of one running turn. Move-only; ending it (destruction or
// end()) tears the channel down unless a later set-up for the same agent and
// session has replaced it. The receiver is what the agent loop reads
// (runtime::LoopOptions::signals); it stays valid as long as the lease.
class InjectionLease {
 public:
  InjectionLease() = default;
  InjectionLease(InjectionLease&& other) noexcept;
  InjectionLease& operator=(InjectionLease&& other) noexcept;
  InjectionLease(const InjectionLease&) = delete;
  InjectionLease& operator=(const InjectionLease&) = delete;
  ~InjectionLease() { end(); }

  runtime::turn::TurnSignalReceiver* receiver() const { return receiver_.get(); }
  std::uint64_t generation() const { return generation_; }

  // Tears the channel down now (idempotent).
  void end();

 private:
  friend class InjectionChannels;

  std::shared_ptr<detail::InjectionState> state_;
  std::shared_ptr<runtime::turn::TurnSignalReceiver> receiver_;
  types::RadurId radur_;
  types::SessionId session_;
  std::uint64_t generation_ = 0;
};

class InjectionChannels {
 public:
  InjectionChannels();
  ~InjectionChannels();
  InjectionChannels(const InjectionChannels&) = delete;
  InjectionChannels& operator=(const InjectionChannels&) = delete;

  // A fresh channel for the turn about to run in (radur, session), replacing
  // any earlier one for that key (whose receiver then sees its channel close
  // once the earlier turn lets go of it). Never fails.
  InjectionLease setup(const types::RadurId& radur, const types::SessionId& session);

  // Offers a user message (a copy of `text`) to the running turn of that
  // session. true: delivered; false: no running turn (not an error: nothing
  // is queued and no idle agent is woken). Backpressure when the turn's
  // channel is full. A channel whose loop is gone is dropped.
  std::expected<bool, InjectionBackpressure> inject_user_message(const types::RadurId& radur,
                                                                 const types::SessionId& session,
                                                                 const std::string& text);

  // Offers a copy of `text` to every running turn of `radur`. true when one
  // took it (even if others were full); Backpressure when none took it and
  // at least one was full; false otherwise.
  std::expected<bool, InjectionBackpressure> inject_user_message_all(const types::RadurId& radur,
                                                                     const std::string& text);

  // Offers any signal (an approval decision, a task completion) without
  // waiting and without logging; a channel whose loop is gone is dropped.
  SignalDelivery offer(const types::RadurId& radur, const types::SessionId& session, runtime::turn::RadurLoopSignal signal);

  // Drops every entry of agents for which `keep` answers false (the periodic
  // sweep removes the channels of agents that no longer exist); answers how
  // many entries went.
  std::size_t retain_radurs(const std::function<bool(const types::RadurId&)>& keep);

  // The sessions of `radur` that hold a channel now (a running turn each).
  std::vector<types::SessionId> sessions_of(const types::RadurId& radur) const;

  // Entries held now (each a running turn, or a lease not yet ended).
  std::size_t size() const;

 private:
  std::shared_ptr<detail::InjectionState> state_;
};

}  // namespace corvexa::kernel::sessions
