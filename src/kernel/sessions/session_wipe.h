#pragma once

// Wiping every session of an agent so that its next turn starts from an
// empty history: the stored sessions go, one fresh session takes their place
// and becomes current. Safe from any thread; must not run inside a turn of
// the same agent (it waits for the agent's turns).

#include <expected>

#include "kernel/kernel_error.h"
#include "types/identity/ids.h"

namespace corvexa::kernel {

class CorvexaKernel;

// The agent-wide wipe without session summaries. Takes the agent's turn lock,
// then every session's in ascending id order; deletes the stored sessions and
// their JSONL mirrors, forgets their file reads, creates the new current
// session and stores the pointer. RadurNotFound for an unknown agent; a store
// error ends the wipe (what was done stays done).
std::expected<void, KernelError> reboot_all_sessions(CorvexaKernel& kernel, const types::RadurId& radur);

}  // namespace corvexa::kernel
