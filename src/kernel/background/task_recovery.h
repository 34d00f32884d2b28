#pragma once

// Boot's settling of the asynchronous tasks that waited on workflow runs a
// restart interrupted: once the engine has failed those runs, every task
// waiting on one of them is taken out of the registry and its failure is
// offered, without waiting, to the owner's running turn. Best effort: with
// no turn to take it, or a full channel, the completion is dropped with a
// warning (the task is gone either way) and no idle agent is woken.
//
// Threading: a plain function; it holds the registry's lock only while it
// takes the tasks out, never while it offers them.

#include <string_view>
#include <vector>

#include "core/uuid.h"

namespace corvexa::kernel {

class CorvexaKernel;

// The error text every synthesised completion carries.
inline constexpr std::string_view kRestartInterruptedTaskError = "workflow run interrupted by daemon restart";

// Non-blocking. `runs` may repeat ids; an empty list does nothing.
void synthesize_task_failures_for_recovered_runs(CorvexaKernel& kernel, const std::vector<core::Uuid>& runs);

}  // namespace corvexa::kernel
