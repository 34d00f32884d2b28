#pragma once

// What the kernel's workflow entry takes and answers (CorvexaKernel::
// run_workflow_owned and start_workflow_run, kernel/workflow/
// kernel_workflows.cpp): kept apart from the engine so the kernel's own
// header stays light.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

#include "core/uuid.h"

namespace corvexa::kernel {

// How long a waited run may take and when its caller gives up. Either way
// the run is then marked failed with the reason; it never stays running.
struct WorkflowWaitOptions {
  // None: `[triggers] max_workflow_secs` (3600 s when unset).
  std::optional<std::chrono::seconds> timeout;
  // Fires when the caller goes away (a client that disconnected, a cron or
  // trigger time-out of its own).
  std::stop_token caller_gone;
};

// A waited run that ended without error (completed, or paused for a
// person: `output` is then what the next step would have received).
struct WorkflowRunOutcome {
  core::Uuid run_id;
  std::string output;
};

}  // namespace corvexa::kernel
