// The workflow role of the kernel handle: the engine's definitions and
// runs as the agents' workflow tools see them. Runs an agent starts belong
// to the handle's agent.

#include <fmt/format.h>

#include "kernel/corvexa_kernel.h"
#include "kernel/handle/kernel_handle.h"
#include "kernel/workflow/workflow_engine.h"

namespace corvexa::kernel {

using runtime::handle::WorkflowDescription;
using runtime::handle::WorkflowRunSummary;
using runtime::handle::WorkflowSummary;
using types::CorvexaError;

namespace {

WorkflowSummary summary_of(const Workflow& w) {
  return WorkflowSummary{w.id.to_string(), w.name, w.description, w.steps.size(), w.input_schema.has_value(),
                         w.owner ? std::optional(w.owner->canonical()) : std::nullopt};
}

std::optional<types::Principal> principal_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto colon = text->find(':');
  if (colon == std::string::npos) return std::nullopt;
  auto id = core::Uuid::parse(std::string_view(*text).substr(colon + 1));
  if (!id) return std::nullopt;
  const std::string_view kind = std::string_view(*text).substr(0, colon);
  if (kind == "user") return types::Principal{types::PrincipalKind::User, *id};
  if (kind == "group") return types::Principal{types::PrincipalKind::Group, *id};
  return std::nullopt;
}

}  // namespace

std::vector<WorkflowSummary> KernelTurnHandle::list_workflows() {
  auto kernel = lock_kernel();
  if (!kernel) return {};
  std::vector<WorkflowSummary> out;
  for (const auto& w : (*kernel)->workflows().list_workflows()) out.push_back(summary_of(w));
  return out;
}

std::optional<WorkflowDescription> KernelTurnHandle::describe_workflow(std::string_view id_or_name) {
  auto kernel = lock_kernel();
  if (!kernel) return std::nullopt;
  auto w = (*kernel)->workflows().find_workflow(id_or_name);
  if (!w) return std::nullopt;
  WorkflowDescription out{w->id.to_string(), w->name, w->description, {}, {}};
  for (const auto& step : w->steps) out.step_names.push_back(step.name);
  if (w->input_schema) {
    for (const auto& p : *w->input_schema) out.input_schema.push_back({p.name, p.param_type, p.required, p.description});
  }
  return out;
}

std::expected<WorkflowSummary, CorvexaError> KernelTurnHandle::create_workflow(const Json& definition,
                                                                             std::optional<std::string> /*caller*/,
                                                                             std::optional<std::string> owner) {
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  Json body = definition;
  // The definition may not choose its own id, owner or creation time.
  body.erase("id");
  body.erase("owner");
  body.erase("created_at");
  if (!body.contains("description")) body["description"] = "";
  auto workflow = workflow_from_json_value(body);
  if (!workflow) return std::unexpected(CorvexaError::invalid_input(workflow.error()));
  if (workflow->steps.empty()) return std::unexpected(CorvexaError::invalid_input("a workflow needs at least one step"));
  if (auto problems = workflow->validate(); !problems.empty()) {
    return std::unexpected(CorvexaError::invalid_input(join_problems(problems)));
  }
  workflow->owner = principal_of(owner);
  const WorkflowSummary summary = summary_of(*workflow);
  auto registered = (*kernel)->workflows().register_unique_name(std::move(*workflow));
  if (!registered) return std::unexpected(CorvexaError::conflict(registered.error()));
  return summary;
}

std::expected<std::pair<std::string, std::string>, CorvexaError> KernelTurnHandle::run_workflow_owned(
    std::string_view id_or_name, std::string input, std::optional<std::string> /*caller*/) {
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  const auto config = (*kernel)->config_snapshot();
  if (binding_.call_depth >= config->max_radur_call_depth) {
    return std::unexpected(CorvexaError::capability_denied(fmt::format(
        "Nested workflow run depth exceeded (max {}); this run is already {} agent turns deep. Start the workflow "
        "asynchronously (workflow_start) instead of nesting it inside the current turn.",
        config->max_radur_call_depth, binding_.call_depth)));
  }
  auto workflow = (*kernel)->workflows().find_workflow(id_or_name);
  if (!workflow) return std::unexpected(CorvexaError::internal("Workflow not found"));
  auto ran = (*kernel)->run_workflow_owned(workflow->id, std::move(input), binding_.radur);
  if (!ran) return std::unexpected(CorvexaError::internal("Workflow execution failed: " + ran.error().display()));
  return std::pair{ran->run_id.to_string(), std::move(ran->output)};
}

std::expected<std::string, CorvexaError> KernelTurnHandle::start_workflow_async_tracked(
    std::string_view id_or_name, std::string input, std::optional<std::string> /*caller*/,
    std::optional<std::string> /*session*/) {
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  auto workflow = (*kernel)->workflows().find_workflow(id_or_name);
  if (!workflow) return std::unexpected(CorvexaError::internal("Workflow not found"));
  auto started = (*kernel)->start_workflow_run(workflow->id, std::move(input), binding_.radur);
  if (!started) return std::unexpected(CorvexaError::internal(started.error().display()));
  return started->to_string();
}

std::optional<WorkflowRunSummary> KernelTurnHandle::get_workflow_run(std::string_view run_id) {
  auto kernel = lock_kernel();
  if (!kernel) return std::nullopt;
  auto id = core::Uuid::parse(run_id);
  if (!id) return std::nullopt;
  auto run = (*kernel)->workflows().get_run(*id);
  if (!run) return std::nullopt;
  WorkflowRunSummary out;
  out.run_id = run->id.to_string();
  out.workflow_id = run->workflow_id.to_string();
  out.workflow_name = run->workflow_name;
  out.state = std::string(run->state.name());
  out.started_at = core::format_rfc3339_offset(run->started_at);
  if (run->completed_at) out.completed_at = core::format_rfc3339_offset(*run->completed_at);
  out.output = run->output;
  out.error = run->error;
  out.step_count = run->step_results.size();
  if (!run->step_results.empty()) out.last_step_name = run->step_results.back().step_name;
  for (const auto& r : run->step_results) out.step_outputs.emplace_back(r.step_name, r.output);
  return out;
}

std::expected<void, CorvexaError> KernelTurnHandle::cancel_workflow_run(std::string_view run_id) {
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  auto id = core::Uuid::parse(run_id);
  if (!id) return std::unexpected(CorvexaError::invalid_input("run id is not a UUID"));
  auto cancelled = (*kernel)->workflows().cancel_run(*id);
  if (!cancelled) return std::unexpected(CorvexaError::internal(cancelled.error()));
  return {};
}

}  // namespace corvexa::kernel
