/*
 * Checks workflow tool input, calls the kernel's workflow role and prints its replies as JSON.
 * Tools that take input report problems with it before a missing kernel. Running and starting
 * share one preparation step, which copies the input, swaps artifact references for their handle
 * text and serializes the result. Status and cancelling share the run id check. Run and status
 * answers carry the raw output text and, when that text is itself JSON, the parsed value beside
 * it.
 */
#include "runtime/tools/agents/workflow_tools.h"

#include <algorithm>
#include <cctype>

#include "core/serde/json_value.h"
#include "core/uuid.h"
#include "runtime/handle/workflow_runner.h"

namespace corvexa::runtime::tools::agents {
namespace {

constexpr std::string_view kArtifactKey = "_artifact";
constexpr std::string_view kArtifactPrefix = "sha256:";
constexpr std::size_t kArtifactDigestLength = 64;

ToolOutcome no_kernel() { return std::unexpected(ToolError::unavailable("Kernel handle")); }

// A value of the wrong type is reported as missing, not as invalid. Success also proves that the
// input is an object holding the key, which later lookups in the callers rely on.
std::expected<std::string, ToolError> text_param(const Json& input, std::string_view key) {
  if (!input.is_object() || !input.contains(key) || !input[std::string(key)].is_string()) {
    return std::unexpected(ToolError::missing_parameter(key));
  }
  return input[std::string(key)].get<std::string>();
}

// Returns the reason for refusal, or nullopt when the text is well formed. A valid handle is 71
// characters long, 7 for the prefix and 64 for the digest, and upper-case digits are accepted.
// Only the form is checked, not whether the artifact exists.
std::optional<std::string> artifact_parse_error(std::string_view text) {
  if (!text.starts_with(kArtifactPrefix)) return "missing `sha256:` prefix";
  const std::string_view digest = text.substr(kArtifactPrefix.size());
  if (digest.size() != kArtifactDigestLength) return "expected 64 hexadecimal digits";
  // The cast matters because std::isxdigit is undefined for negative values, which a plain char
  // can hold for non-ASCII bytes.
  if (!std::ranges::all_of(digest, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; })) {
    return "expected 64 hexadecimal digits";
  }
  return std::nullopt;
}

// Walks the value depth first and rewrites it in place, stopping at the first failure. The value
// may then be half rewritten, so callers must pass a copy and drop it on error. The root counts as
// depth 0, so a value at depth 128 is still accepted and one at 129 is refused, which also bounds
// the recursion.
std::optional<std::string> resolve_artifacts(Json& value, std::size_t depth) {
  if (depth > kMaxWorkflowInputDepth) return std::string("JSON nesting exceeds maximum depth");
  if (value.is_array()) {
    for (Json& item : value) {
      if (auto failed = resolve_artifacts(item, depth + 1)) return failed;
    }
  } else if (value.is_object()) {
    // Only an object whose sole member is the artifact key is a reference. With a second member,
    // as in {"_artifact": "x", "n": 1}, it is ordinary data: its members are walked and the handle
    // is not checked.
    if (value.size() == 1 && value.contains(kArtifactKey)) {
      const Json& handle = value[std::string(kArtifactKey)];
      if (!handle.is_string()) return std::string("'_artifact' value must be a string");
      // The text must be copied out first: handle refers to a member of value, and the assignment
      // below destroys that member.
      const std::string text = handle.get<std::string>();
      if (auto bad = artifact_parse_error(text)) {
        return "Invalid '_artifact' reference in workflow input: '" + text + "' (" + *bad + ")";
      }
      value = text;
      return std::nullopt;
    }
    for (auto& [key, item] : value.items()) {
      if (auto failed = resolve_artifacts(item, depth + 1)) return failed;
    }
  }
  return std::nullopt;
}

Json summary_json(const handle::WorkflowSummary& s) {
  return Json{{"id", s.id},
              {"name", s.name},
              {"description", s.description},
              {"step_count", s.step_count},
              {"has_input_schema", s.has_input_schema}};
}

// An array of pairs, not an object keyed by step name, keeps the order of the steps and any
// repeated names.
Json step_outputs_json(const handle::WorkflowRunSummary& run) {
  Json out = Json::array();
  for (const auto& [name, output] : run.step_outputs) out.push_back(Json{{"step_name", name}, {"output", output}});
  return out;
}

// Text that isn't JSON is a normal case, not an error; callers then leave the "output_json" member
// out.
std::optional<Json> parsed_output(const std::string& text) {
  auto parsed = core::serde::parse_json_value(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

Json optional_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// The id is checked for UUID form before the kernel is asked, so a malformed id is an invalid
// parameter and not an unknown run. The text is returned as given, not rewritten.
std::expected<std::string, ToolError> run_id_param(const Json& input) {
  auto id = text_param(input, "run_id");
  if (!id) return std::unexpected(std::move(id.error()));
  if (!core::Uuid::parse(*id)) return std::unexpected(ToolError::invalid_parameter("run_id", "must be a UUID: " + *id));
  return id;
}

}  // namespace

// No input and JSON null both give an empty string, while an empty object gives "{}", so the
// kernel can tell the two apart. Arrays and plain values are refused.
std::expected<std::string, std::string> prepare_workflow_input(const Json* input) {
  if (input == nullptr || input->is_null()) return std::string();
  if (!input->is_object()) return std::unexpected(std::string("'input' must be a JSON object or null"));
  Json copy = *input;
  if (auto failed = resolve_artifacts(copy, 0)) return std::unexpected(std::move(*failed));
  return copy.dump();
}

ToolOutcome tool_workflow_list(handle::WorkflowRunner* kernel) {
  if (kernel == nullptr) return no_kernel();
  auto all = kernel->list_workflows();
  // Sorting by name and then by id makes the listing independent of the order in which the kernel
  // returns the workflows; the id settles equal names.
  std::ranges::sort(all, [](const auto& a, const auto& b) { return std::tie(a.name, a.id) < std::tie(b.name, b.id); });
  Json out = Json::array();
  for (const auto& s : all) out.push_back(summary_json(s));
  return out.dump();
}

ToolOutcome tool_workflow_describe(const Json& input, handle::WorkflowRunner* kernel) {
  auto id = text_param(input, "workflow_id");
  if (!id) return std::unexpected(std::move(id.error()));
  if (kernel == nullptr) return no_kernel();
  auto described = kernel->describe_workflow(*id);
  if (!described) return std::unexpected(ToolError::not_found("Workflow", *id));
  Json params = Json::array();
  for (const auto& p : described->input_schema) {
    Json item{{"name", p.name}, {"param_type", p.param_type}, {"required", p.required}};
    // The description is left out when absent, unlike the optional members of a run's status,
    // which are written as null.
    if (p.description) item["description"] = *p.description;
    params.push_back(std::move(item));
  }
  return Json{{"id", described->id},
              {"name", described->name},
              {"description", described->description},
              {"step_names", described->step_names},
              {"input_schema", std::move(params)}}
      .dump();
}

// Only the presence of a name and the array type of the steps are checked here. The whole input
// goes to the kernel, whose verdict on the content comes back through the error kinds below.
ToolOutcome tool_workflow_create(const Json& input, handle::WorkflowRunner* kernel, const WorkflowCaller& caller) {
  if (auto name = text_param(input, "name"); !name) return std::unexpected(std::move(name.error()));
  // Safe to look up because the name check above has already shown that the input is an object.
  if (!input.contains("steps")) return std::unexpected(ToolError::missing_parameter("steps"));
  if (!input["steps"].is_array()) {
    return std::unexpected(ToolError::invalid_parameter("steps", "must be an array of step objects"));
  }
  if (kernel == nullptr) return no_kernel();
  auto created = kernel->create_workflow(input, caller.radur, caller.owner);
  if (!created) {
    const auto kind = created.error().kind();
    // These two kinds are mapped to invalid parameters, so the caller learns that its own input
    // needs changing: a conflict points at the name, other bad input at the workflow as a whole.
    // The rest stay upstream errors.
    if (kind == types::CorvexaError::Kind::InvalidInput) {
      return std::unexpected(ToolError::invalid_parameter("workflow", created.error().text()));
    }
    if (kind == types::CorvexaError::Kind::Conflict) {
      return std::unexpected(ToolError::invalid_parameter("name", created.error().text()));
    }
    return std::unexpected(ToolError::upstream(std::move(created.error())));
  }
  Json out = summary_json(*created);
  out["owner"] = optional_json(created->owner);
  return out.dump();
}

ToolOutcome tool_workflow_run(const Json& input, handle::WorkflowRunner* kernel, const WorkflowCaller& caller) {
  auto id = text_param(input, "workflow_id");
  if (!id) return std::unexpected(std::move(id.error()));
  auto prepared = prepare_workflow_input(input.contains("input") ? &input["input"] : nullptr);
  if (!prepared) return std::unexpected(ToolError::invalid_parameter("input", prepared.error()));
  if (kernel == nullptr) return no_kernel();
  // The prepared text is moved into the call, so it must not be read afterwards.
  auto ran = kernel->run_workflow_owned(*id, std::move(*prepared), caller.radur);
  if (!ran) return std::unexpected(ToolError::upstream(std::move(ran.error())));
  Json out{{"run_id", ran->first}, {"output", ran->second}};
  if (auto json = parsed_output(ran->second)) out["output_json"] = std::move(*json);
  // The step outputs come from a second lookup after the run has ended. If the kernel no longer
  // finds the run, the member is left out and the answer still succeeds.
  if (auto run = kernel->get_workflow_run(ran->first)) out["step_outputs"] = step_outputs_json(*run);
  return out.dump();
}

ToolOutcome tool_workflow_start(const Json& input, handle::WorkflowRunner* kernel, const WorkflowCaller& caller) {
  auto id = text_param(input, "workflow_id");
  if (!id) return std::unexpected(std::move(id.error()));
  auto prepared = prepare_workflow_input(input.contains("input") ? &input["input"] : nullptr);
  if (!prepared) return std::unexpected(ToolError::invalid_parameter("input", prepared.error()));
  if (kernel == nullptr) return no_kernel();
  // Unlike a waiting run, this also hands over the session. The answer holds only the run id,
  // which the status and cancel tools accept.
  auto started = kernel->start_workflow_async_tracked(*id, std::move(*prepared), caller.radur, caller.session);
  if (!started) return std::unexpected(ToolError::upstream(std::move(started.error())));
  return Json{{"run_id", *started}}.dump();
}

ToolOutcome tool_workflow_status(const Json& input, handle::WorkflowRunner* kernel) {
  auto id = run_id_param(input);
  if (!id) return std::unexpected(std::move(id.error()));
  if (kernel == nullptr) return no_kernel();
  auto run = kernel->get_workflow_run(*id);
  if (!run) return std::unexpected(ToolError::not_found("Workflow run", *id));
  Json out{{"run_id", run->run_id},
           {"workflow_id", run->workflow_id},
           {"workflow_name", run->workflow_name},
           {"state", run->state},
           {"started_at", run->started_at},
           {"completed_at", optional_json(run->completed_at)},
           {"output", optional_json(run->output)},
           {"error", optional_json(run->error)},
           {"step_count", run->step_count},
           {"last_step_name", optional_json(run->last_step_name)},
           {"step_outputs", step_outputs_json(*run)}};
  // The member "output" is there in any case, null while there is no output; "output_json" appears
  // only when the output parses.
  if (run->output) {
    if (auto json = parsed_output(*run->output)) out["output_json"] = std::move(*json);
  }
  return out.dump();
}

ToolOutcome tool_workflow_cancel(const Json& input, handle::WorkflowRunner* kernel) {
  auto id = run_id_param(input);
  if (!id) return std::unexpected(std::move(id.error()));
  if (kernel == nullptr) return no_kernel();
  if (auto cancelled = kernel->cancel_workflow_run(*id); !cancelled) {
    const std::string text = cancelled.error().display();
    // The kind is read from the wording of the kernel's message, so changing that wording changes
    // the label. "not found" is tested first and wins if both phrases occur. For example, "run
    // already completed" gives "cancel failed (already_terminal): run already completed".
    const std::string_view kind = text.find("not found") != std::string::npos ? "not_found"
                                  : text.find("already") != std::string::npos ? "already_terminal"
                                                                              : "error";
    return std::unexpected(ToolError::upstream_msg("cancel failed (" + std::string(kind) + "): " + text));
  }
  return Json{{"run_id", *id}, {"state", "cancelled"}}.dump();
}

}  // namespace corvexa::runtime::tools::agents
