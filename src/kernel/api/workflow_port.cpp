// The workflow port over one kernel.

#include "kernel/api/workflow_port.h"

#include "kernel/corvexa_kernel.h"

namespace corvexa::kernel {

WorkflowEngine& KernelWorkflowPort::workflow_engine() { return kernel_->workflows(); }

StepCallbacks KernelWorkflowPort::step_callbacks() { return kernel_->workflow_step_callbacks(); }

std::expected<WorkflowRunOutcome, KernelError> KernelWorkflowPort::run_workflow_typed(
    const core::Uuid& workflow, std::string input, const WorkflowWaitOptions& options) {
  return kernel_->run_workflow_owned(workflow, std::move(input), std::nullopt, options);
}

std::optional<types::Principal> KernelWorkflowPort::default_owner_principal() {
  return kernel_->config_snapshot()->default_owner_principal();
}

std::optional<ResolvedStepRadur> KernelWorkflowPort::preview_step_radur(const StepRadur& radur) {
  return kernel_->preview_step_radur(radur);
}

std::expected<std::vector<DryRunStep>, KernelError> KernelWorkflowPort::dry_run_workflow(const core::Uuid& workflow,
                                                                                        std::string_view input) {
  return kernel_->dry_run_workflow(workflow, input);
}

}  // namespace corvexa::kernel
