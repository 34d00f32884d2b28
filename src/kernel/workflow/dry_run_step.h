#pragma once

// The record a workflow dry run reports for each step
// (WorkflowEngine::dry_run, kernel/workflow/workflow_dry_run.cpp). A plain
// value.

#include <optional>
#include <string>

#include "core/serde/describe.h"

namespace corvexa::kernel {

// One step of a dry run, as a run would take it (the fields are also the
// keys of the dry-run answer, in this order).
struct DryRunStep {
  std::string step_name;
  // The previewed agent, "_operator:<kind>" for a step that runs none,
  // absent when no agent was found.
  std::optional<std::string> radur_name;
  bool radur_found = false;
  std::string resolved_prompt;
  bool skipped = false;
  std::optional<std::string> skip_reason;
  // What the required-skill check would refuse, for a found agent.
  std::optional<std::string> skill_error;
};

constexpr auto serde_describe(serde::Tag<DryRunStep>) {
  using serde::field;
  using R = DryRunStep;
  return serde::record<R>("DryRunStep", field("step_name", &R::step_name), field("radur_name", &R::radur_name),
                          field("radur_found", &R::radur_found), field("resolved_prompt", &R::resolved_prompt),
                          field("skipped", &R::skipped), field("skip_reason", &R::skip_reason),
                          field("skill_error", &R::skill_error));
}

}  // namespace corvexa::kernel
