#pragma once

// The workflow definition as the HTTP API takes it: a lenient reading of
// the body of POST "/workflows" and PUT "/workflows/{id}" into the model's
// records. A key absent or of another type takes its default; only a
// missing "steps" array (create), a step's agent reference and its
// "required_skills" refuse a request, with the texts returned here.
// Pure functions; any thread.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "kernel/workflow/workflow_model.h"

namespace corvexa::api::routes::workflows {

// The most required skills one step may name, and the most declared
// inputs a workflow keeps.
inline constexpr std::size_t kMaxRequiredSkills = 64;
inline constexpr std::size_t kMaxInputParams = 100;

std::expected<kernel::StepRadur, std::string> parse_step_radur(const Json& step, const std::string& name);
kernel::StepMode parse_step_mode(const Json& mode, const Json& step);
kernel::ErrorMode parse_error_mode(const Json& mode, const Json& step);
std::expected<std::vector<std::string>, std::string> parse_required_skills(const Json& step, const std::string& name);
std::optional<types::SessionMode> parse_step_session_mode(const Json& step);
std::optional<std::vector<kernel::WorkflowInputParam>> parse_input_schema(const Json* schema);
std::expected<std::vector<kernel::WorkflowStep>, std::string> parse_workflow_steps(const Json& steps);

// The run input text of a run request body: "input" as a string, or an
// object's compact JSON; empty otherwise.
std::string workflow_run_input_string(const Json& body);

}  // namespace corvexa::api::routes::workflows
