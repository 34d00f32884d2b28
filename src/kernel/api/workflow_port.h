#pragma once

// What the workflow routes need of the kernel: its workflow engine (the
// definitions, runs and executors), the callbacks by which runs reach
// agents, the waited run entry, the configured default owner and the dry
// run's agent preview. KernelWorkflowPort is the implementation over one
// kernel.
//
// Threading: every call may be made from any thread; run_workflow_typed
// blocks for the whole run and never runs on an io_context thread.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "kernel/kernel_error.h"
#include "kernel/registry/step_radur.h"
#include "kernel/workflow/workflow_engine.h"
#include "kernel/workflow/workflow_entry.h"
#include "types/identity/principal.h"

namespace corvexa::kernel {

class CorvexaKernel;

class WorkflowPort {
 public:
  virtual ~WorkflowPort() = default;
  virtual WorkflowEngine& workflow_engine() = 0;
  virtual StepCallbacks step_callbacks() = 0;
  // Blocking: creates a run and waits for its end (CorvexaKernel::
  // run_workflow_owned without an owner).
  virtual std::expected<WorkflowRunOutcome, KernelError> run_workflow_typed(const core::Uuid& workflow,
                                                                            std::string input,
                                                                            const WorkflowWaitOptions& options) = 0;
  virtual std::optional<types::Principal> default_owner_principal() = 0;
  // The agent a step would run on, spawning nothing.
  virtual std::optional<ResolvedStepRadur> preview_step_radur(const StepRadur& radur) = 0;
  // Blocking: the stored workflow previewed step by step, running nothing
  // (CorvexaKernel::dry_run_workflow).
  virtual std::expected<std::vector<DryRunStep>, KernelError> dry_run_workflow(const core::Uuid& workflow,
                                                                               std::string_view input) = 0;
};

class KernelWorkflowPort final : public WorkflowPort {
 public:
  explicit KernelWorkflowPort(std::shared_ptr<CorvexaKernel> kernel) : kernel_(std::move(kernel)) {}
  WorkflowEngine& workflow_engine() override;
  StepCallbacks step_callbacks() override;
  std::expected<WorkflowRunOutcome, KernelError> run_workflow_typed(const core::Uuid& workflow, std::string input,
                                                                    const WorkflowWaitOptions& options) override;
  std::optional<types::Principal> default_owner_principal() override;
  std::optional<ResolvedStepRadur> preview_step_radur(const StepRadur& radur) override;
  std::expected<std::vector<DryRunStep>, KernelError> dry_run_workflow(const core::Uuid& workflow,
                                                                       std::string_view input) override;

 private:
  std::shared_ptr<CorvexaKernel> kernel_;
};

}  // namespace corvexa::kernel
