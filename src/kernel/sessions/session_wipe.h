#pragma once

// Wiping an agent's conversation so that its next turn starts from an empty
// history: reset (a digest of each conversation is kept first), reboot (none
// is) and history clearing (the canonical cross-channel session goes too).
// A wipe first stops the turns running in what it wipes, then takes the
// agent's turn lock and the sessions' locks in ascending id order, so it
// never meets a turn half way.
//
// Threading: safe from any thread; must not run inside a turn of the same
// agent (it waits for the agent's turns).

#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "kernel/kernel_error.h"
#include "kernel/send/turn_locks.h"
#include "types/identity/ids.h"
#include "types/identity/radur_entry.h"

namespace corvexa::kernel {

class CorvexaKernel;

// The session hook events a wipe and a new session fire.
inline constexpr std::string_view kSessionEndHook = "session:end";
inline constexpr std::string_view kSessionResetHook = "session:reset";
inline constexpr std::string_view kSessionStartHook = "session:start";

// With `session`: empties that session (same id, same agent; its siblings
// untouched). Without: deletes every session of the agent and makes one new
// session current. `save_summary` (reset) keeps a digest of each session with
// at least two user or assistant messages; reboot passes false.
// RadurNotFound for an unknown agent; InvalidInput "session <s> does not
// belong to agent <a>" for another agent's session; store errors end the wipe
// (what was done stays done).
std::expected<void, KernelError> wipe_sessions(CorvexaKernel& kernel, const types::RadurId& radur,
                                               std::optional<types::SessionId> session, bool save_summary);

// Removes every stored session of the agent and its canonical session, then
// starts it in one new current session. No digest is kept.
std::expected<void, KernelError> clear_radur_history(CorvexaKernel& kernel, const types::RadurId& radur);

// --- Steps shared with the other session operations ------------------------

// Sorts `sessions` ascending by their 16 id bytes and takes each one's turn
// lock in that order. None when shutdown ended a wait (nothing is then held).
// The ids must be distinct.
std::optional<std::vector<TurnLockGuard>> lock_sessions_sorted(CorvexaKernel& kernel,
                                                               std::vector<types::SessionId>& sessions);

// Forgets the sessions' approve-for-this-session decisions and denies their
// pending approval requests (waking the calls waiting on them).
void cancel_approvals_for_sessions(CorvexaKernel& kernel, const std::vector<types::SessionId>& sessions);

// Makes `session` the agent's current one, live and in the stored agent row.
std::expected<void, KernelError> persist_session_pointer(CorvexaKernel& kernel, const types::RadurId& radur,
                                                         const types::SessionId& session);

// Fires a session hook event with {"radur_id", "session_id"}; never fails.
void fire_session_hook(CorvexaKernel& kernel, std::string_view event, const types::RadurId& radur,
                       const types::SessionId& session);

}  // namespace corvexa::kernel
