#pragma once

// The role of the kernel that holds workflows: agents list, describe and
// define multi-step workflows and run them waited or in the background,
// follow a run and cancel it. Workflows are addressed by UUID or by name
// (case folded). The defaults answer as a kernel without workflows would
// (Unavailable), so a test double implements only what it needs.
// Threading: every operation may be called from any thread at once;
// run_workflow_owned blocks for the whole run.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "types/error.h"

namespace corvexa::runtime::handle {

struct WorkflowSummary {
  std::string id;
  std::string name;
  std::string description;
  std::size_t step_count = 0;
  bool has_input_schema = false;
  std::optional<std::string> owner;  // "user:<uuid>" or "group:<uuid>"
};

struct WorkflowParamSummary {
  std::string name;
  std::string param_type;
  bool required = true;
  std::optional<std::string> description;
};

struct WorkflowDescription {
  std::string id;
  std::string name;
  std::string description;
  std::vector<std::string> step_names;
  std::vector<WorkflowParamSummary> input_schema;
};

struct WorkflowRunSummary {
  std::string run_id;
  std::string workflow_id;
  std::string workflow_name;
  std::string state;
  std::string started_at;
  std::optional<std::string> completed_at;
  std::optional<std::string> output;
  std::optional<std::string> error;
  std::size_t step_count = 0;
  std::optional<std::string> last_step_name;
  std::vector<std::pair<std::string, std::string>> step_outputs;  // (step name, output)
};

class WorkflowRunner {
 public:
  virtual ~WorkflowRunner() = default;

  // Non-blocking. Every registered workflow.
  virtual std::vector<WorkflowSummary> list_workflows() { return {}; }
  // Non-blocking. None when no workflow has that id or name.
  virtual std::optional<WorkflowDescription> describe_workflow(std::string_view id_or_name) {
    (void)id_or_name;
    return std::nullopt;
  }
  // Blocking (the definition file). Registers a workflow from the
  // definition `definition` (the model's JSON form); InvalidInput with the
  // validation problems, Conflict when the name is taken.
  virtual std::expected<WorkflowSummary, types::CorvexaError> create_workflow(const Json& definition,
                                                                            std::optional<std::string> caller,
                                                                            std::optional<std::string> owner) {
    (void)definition, (void)caller, (void)owner;
    return std::unexpected(unavailable());
  }
  // Blocking for the whole run: (run id, output).
  virtual std::expected<std::pair<std::string, std::string>, types::CorvexaError> run_workflow_owned(
      std::string_view id_or_name, std::string input, std::optional<std::string> caller) {
    (void)id_or_name, (void)input, (void)caller;
    return std::unexpected(unavailable());
  }
  // Non-blocking for the run: its id at once.
  virtual std::expected<std::string, types::CorvexaError> start_workflow_async_tracked(
      std::string_view id_or_name, std::string input, std::optional<std::string> caller,
      std::optional<std::string> session) {
    (void)id_or_name, (void)input, (void)caller, (void)session;
    return std::unexpected(unavailable());
  }
  // Non-blocking. None for an unknown run.
  virtual std::optional<WorkflowRunSummary> get_workflow_run(std::string_view run_id) {
    (void)run_id;
    return std::nullopt;
  }
  // Blocking (the run's row). The error text says "not found" or "already".
  virtual std::expected<void, types::CorvexaError> cancel_workflow_run(std::string_view run_id) {
    (void)run_id;
    return std::unexpected(unavailable());
  }

 private:
  static types::CorvexaError unavailable() { return types::CorvexaError::unavailable("Workflow engine"); }
};

}  // namespace corvexa::runtime::handle
