/*
 * Fails the tasks that were waiting on a given set of workflow runs and tells their owners if a
 * turn is listening. The matching tasks leave the registry in one step, already carrying the
 * shared failed status, and each is then offered to its owner's session with the same text as a
 * normal completion. Unlike deliver_task_completion(), nothing here falls back to a wake turn, so
 * the delivery result only selects the log line.
 */
#include "kernel/background/task_recovery.h"

#include <string>
#include <unordered_set>

#include "core/log.h"
#include "kernel/background/task_completion.h"
#include "kernel/corvexa_kernel.h"

namespace corvexa::kernel {

namespace {

using core::log::Level;

// The message is a view, so it must refer to text that outlives the call; outcome_of() returns
// string literals.
struct Outcome {
  Level level;
  std::string_view message;
};

// What is logged for one offered completion.
Outcome outcome_of(sessions::SignalDelivery delivery) {
  switch (delivery) {
    case sessions::SignalDelivery::Delivered:
      return {Level::Info, "Recovery: synthesized Failed completion for restart-interrupted workflow"};
    case sessions::SignalDelivery::Full:
      return {Level::Warn,
              "Recovery: injection channel full — restart-Failed event dropped (registry entry already consumed)"};
    case sessions::SignalDelivery::NoTurn:
      break;
  }
  // Stands after the switch so that the function returns a value on every path, NoTurn included.
  return {Level::Warn,
          "Recovery: no live injection receiver — restart-Failed event dropped (registry entry already consumed). "
          "Radur must reconcile from session history."};
}

}  // namespace

void synthesize_task_failures_for_recovered_runs(CorvexaKernel& kernel, const std::vector<core::Uuid>& runs) {
  if (runs.empty()) return;
  // The set collapses repeated ids, so a run listed twice is looked up once.
  const std::unordered_set<core::Uuid> recovered(runs.begin(), runs.end());
  const auto status = runtime::handle::AsyncTaskStatus::failed(std::string(kRestartInterruptedTaskError));
  // Taken out before any offer: a task gets at most this one completion.
  const auto taken = kernel.async_tasks().take_workflow_run_tasks(recovered, status);
  for (const AsyncTaskCompletion& completion : taken) {
    const std::string radur_id = completion.owner.radur.to_string();
    const std::string session_id = completion.owner.session.to_string();
    const auto delivery = kernel.injection_channels().offer(
        completion.owner.radur, completion.owner.session,
        runtime::turn::RadurLoopSignal{
            runtime::turn::RadurLoopSignal::TaskCompletion{background::format_task_completion_text(completion)}});
    const auto [level, message] = outcome_of(delivery);
    core::log::event(level, message,
                     {{"task_id", completion.task_id}, {"radur_id", radur_id}, {"session_id", session_id}});
  }
}

}  // namespace corvexa::kernel
