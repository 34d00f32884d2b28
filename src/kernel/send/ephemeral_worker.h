#pragma once

// The ephemeral worker: one agent-loop run, for `request.parent`, of a
// manifest copied from the parent or from the agent type
// `request.radur_type`, with tools never beyond the parent's, in a fresh
// folder under "<home>/transient" that is deleted on every road out. The
// worker is never registered, takes no turn lock and stores no session; it
// bills its usage to the parent and leaves one row in the parent's run
// history, also when its loop fails.
//
// Runs on the calling thread; several workers of one parent may run at once,
// each with its own folder, session and interrupt.

#include <expected>

#include "kernel/kernel_error.h"
#include "runtime/turn/loop_types.h"
#include "types/identity/ephemeral.h"

namespace corvexa::kernel {

class CorvexaKernel;

// Runs the worker to its end and answers its result. `caller` is the turn
// that asked, if any: its call depth is checked against
// `max_radur_call_depth` and the worker runs one deeper; its stop, the
// parent's running turn being stopped and the kernel's shutdown each end
// the worker. Refusals before the folder exists change nothing:
// ShuttingDown, RadurNotFound, CapabilityDenied (suspended parent, depth, a
// template tool the parent lacks), the quota and budget checks' errors,
// InvalidInput (template, requested tools, label), QuotaExceeded (a spent
// provider without fallback), the driver's error. A loop failure is
// returned after its row is written.
std::expected<types::EphemeralSpawnResult, KernelError> spawn_ephemeral_worker(
    CorvexaKernel& kernel, types::EphemeralSpawnRequest request, const runtime::turn::TurnContext* caller = nullptr);

}  // namespace corvexa::kernel
