// The engine's dry run: a stored workflow previewed step by step on a given
// input, with fixed marker texts standing for the replies agents would give,
// so that later prompts can still be expanded. Nothing is called, spawned or
// written.

#include <fmt/format.h>

#include <mutex>
#include <shared_mutex>

#include "core/text.h"
#include "kernel/workflow/workflow_engine.h"

namespace corvexa::kernel {

namespace {

// The reported agent name of a step that runs no agent, as its trace
// entries name it.
// A step that runs no agent: reported under its kind's operator name, as
// found, not skipped.
DryRunStep operator_step(const WorkflowStep& step, std::string prompt) {
  DryRunStep out;
  out.step_name = step.name;
  out.radur_name = std::string(types::kReservedRadurNamePrefix) + std::string(operator_step_mode_label(step.mode));
  out.radur_found = true;
  out.resolved_prompt = std::move(prompt);
  return out;
}

}  // namespace

std::expected<std::vector<DryRunStep>, std::string> WorkflowEngine::dry_run(const core::Uuid& id,
                                                                            std::string_view input,
                                                                            const StepRadurPreview& preview) {
  Workflow workflow;
  {
    std::shared_lock lock(defs_mutex_);
    const auto found = workflows_.find(id);
    if (found == workflows_.end()) return std::unexpected(fmt::format("Workflow '{}' not found", id.to_string()));
    workflow = found->second;
  }

  RunVariables vars;
  seed_input_vars_from_json(input, vars);
  std::string current = template_input_text(input);
  std::vector<DryRunStep> steps;
  steps.reserve(workflow.steps.size());

  // An agent step's preview: its agent and, for a found one, the skill
  // check's refusal.
  auto agent_step = [&](const WorkflowStep& step, std::string prompt) {
    DryRunStep out;
    out.step_name = step.name;
    out.resolved_prompt = std::move(prompt);
    if (auto radur = preview(step.radur)) {
      out.radur_name = radur->name;
      out.radur_found = true;
      out.skill_error = classify_required_skills(step, *radur);
    }
    return out;
  };

  for (std::size_t position = 0; position < workflow.steps.size(); ++position) {
    const WorkflowStep& step = workflow.steps[position];
    std::string prompt = expand_variables(step.prompt_template, current, vars);
    const StepMode& mode = step.mode;

    if (const auto* conditional = mode.get_if<StepMode::Conditional>()) {
      // Judged against the simulated input (a marker after an agent step);
      // the state stays as it was whether the condition holds or not.
      const bool holds = evaluate_condition(core::ascii_lower(current), conditional->condition);
      DryRunStep out = agent_step(step, std::move(prompt));
      if (!holds) {
        out.skipped = true;
        out.skip_reason = fmt::format("Condition '{}' not met against current input", conditional->condition);
      }
      steps.push_back(std::move(out));
    } else if (const auto* transform = mode.get_if<StepMode::Transform>()) {
      DryRunStep out = operator_step(step, fmt::format("transform: {}", transform->code));
      const auto invalid = validate_transform_template(transform->code);
      if (invalid) {
        out.skipped = true;
        out.skip_reason = *invalid;
      }
      steps.push_back(std::move(out));
      if (invalid) continue;
      // A rendering that fails or outgrows the cap leaves the state as it
      // was; a real run would fail there, which the preview cannot know
      // for inputs that are still markers.
      auto rendered = render_transform_template(transform->code, current, VariableSnapshot(vars.begin(), vars.end()));
      if (!rendered || rendered->size() > kMaxTransformOutputBytes) continue;
      if (step.output_var) vars.insert_or_assign(*step.output_var, *rendered);
      current = std::move(*rendered);
    } else if (is_operator_node(mode)) {
      // Wait, gate, approval, branch and operator steps: nothing waited,
      // nothing evaluated, the state untouched.
      steps.push_back(operator_step(step, std::move(prompt)));
    } else {
      // Sequential, fan-out, collect and loop steps, each previewed once in
      // step order as if run one after another.
      steps.push_back(agent_step(step, std::move(prompt)));
      if (step.output_var) vars.insert_or_assign(*step.output_var, fmt::format("<output of step {}>", position + 1));
      current = fmt::format("<output of step {} ({})>", position + 1, step.name);
    }
  }
  return steps;
}

}  // namespace corvexa::kernel
