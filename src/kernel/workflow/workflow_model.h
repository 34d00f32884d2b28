#pragma once

// The workflow definition model: a workflow is a named, ordered list of
// steps; each step names its agent, a prompt template, one of eleven modes,
// a time-out, an error mode and an optional output variable. Definitions
// are read from JSON (requests, agents' tools, ".workflow.json" files) and
// TOML (".workflow.toml" files) through the record codec, written back as
// indented JSON, and checked by `validate` where they enter through a
// request. Every record here is a plain value: copy freely, share nothing.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"
#include "core/serde/describe.h"
#include "core/time.h"
#include "core/uuid.h"
#include "kernel/registry/step_radur.h"
#include "types/identity/principal.h"
#include "types/identity/radur.h"

namespace corvexa::kernel {

// The longest wait of a `wait` step (seven days).
inline constexpr std::uint64_t kMaxWaitStepSecs = 604800;
// Step and whole-run time-outs are lowered to this before they are used
// (366 days); messages quote the configured value.
inline constexpr std::uint64_t kTimeoutCeilingSecs = 31622400;
// A step's time-out when its definition gives none.
inline constexpr std::uint64_t kDefaultStepTimeoutSecs = 120;

// The comparison of a gate condition; its wire name is its display text.
enum class GateOp : std::uint8_t { Eq, Ne, Gt, Lt, Gte, Lte, Contains };

constexpr auto serde_describe(serde::Tag<GateOp>) {
  return serde::enumeration<GateOp>("GateOp", {{GateOp::Eq, "eq"},
                                               {GateOp::Ne, "ne"},
                                               {GateOp::Gt, "gt"},
                                               {GateOp::Lt, "lt"},
                                               {GateOp::Gte, "gte"},
                                               {GateOp::Lte, "lte"},
                                               {GateOp::Contains, "contains"}});
}
std::string_view gate_op_name(GateOp op);

// The test a gate step applies to the previous step's output: the value at
// the JSON Pointer `field` (absent or empty: the whole output) compared
// with `value` by `op`.
struct GateCondition {
  std::optional<std::string> field;
  GateOp op = GateOp::Eq;
  Json value;

  // The condition a lenient reader puts in place of a missing or unreadable
  // one; it never passes.
  static GateCondition fail_closed() { return GateCondition{}; }
  bool is_fail_closed() const { return !field && op == GateOp::Eq && value.is_null(); }
};

constexpr auto serde_describe(serde::Tag<GateCondition>) {
  using serde::field;
  return serde::record<GateCondition>("GateCondition", field("field", &GateCondition::field).omit_if_none(),
                                      field("op", &GateCondition::op), field("value", &GateCondition::value));
}

// One arm of a branch step: when the input equals `match_value`, the run
// jumps to the step named `then`.
struct BranchArm {
  Json match_value;
  std::string then;
};

constexpr auto serde_describe(serde::Tag<BranchArm>) {
  using serde::field;
  return serde::record<BranchArm>("BranchArm", field("match_value", &BranchArm::match_value),
                                  field("then", &BranchArm::then));
}

// What an operator may do with a run paused at an operator step.
struct OperatorAction {
  struct Approve {};
  struct Reject {};
  struct ProvideInput {
    std::string field;
  };
  struct Edit {};
  struct FreeformInput {};
  std::variant<Approve, Reject, ProvideInput, Edit, FreeformInput> value;

  // The wire name ("approve", "provide_input", ...).
  std::string_view kind() const;
  // Whether the action carries the operator's text.
  bool needs_payload() const;
  // The diagnostic text: "Approve", "ProvideInput { field: \"email\" }".
  std::string diagnostic() const;
};

constexpr auto serde_describe(serde::Tag<OperatorAction::Approve>) {
  return serde::record<OperatorAction::Approve>("Approve");
}
constexpr auto serde_describe(serde::Tag<OperatorAction::Reject>) {
  return serde::record<OperatorAction::Reject>("Reject");
}
constexpr auto serde_describe(serde::Tag<OperatorAction::ProvideInput>) {
  return serde::record<OperatorAction::ProvideInput>("ProvideInput",
                                                     serde::field("field", &OperatorAction::ProvideInput::field));
}
constexpr auto serde_describe(serde::Tag<OperatorAction::Edit>) { return serde::record<OperatorAction::Edit>("Edit"); }
constexpr auto serde_describe(serde::Tag<OperatorAction::FreeformInput>) {
  return serde::record<OperatorAction::FreeformInput>("FreeformInput");
}
constexpr auto serde_describe(serde::Tag<OperatorAction>) {
  using A = OperatorAction;
  return serde::externally_tagged("OperatorAction", &A::value, serde::alternative<A::Approve>("Approve", "approve"),
                                  serde::alternative<A::Reject>("Reject", "reject"),
                                  serde::alternative<A::ProvideInput>("ProvideInput", "provide_input"),
                                  serde::alternative<A::Edit>("Edit", "edit"),
                                  serde::alternative<A::FreeformInput>("FreeformInput", "freeform_input"));
}

// What happens when an operator step's time-out runs out.
enum class OperatorTimeoutAction : std::uint8_t { Approve, Reject, Fail, Continue };

constexpr auto serde_describe(serde::Tag<OperatorTimeoutAction>) {
  using T = OperatorTimeoutAction;
  return serde::enumeration<T>(
      "OperatorTimeoutAction",
      {{T::Approve, "approve"}, {T::Reject, "reject"}, {T::Fail, "fail"}, {T::Continue, "continue"}});
}
std::string_view timeout_action_name(OperatorTimeoutAction action);

// The step's mode: how the executor treats it.
struct StepMode {
  struct Sequential {};
  struct FanOut {};
  struct Collect {};
  struct Conditional {
    std::string condition;
  };
  struct Loop {
    std::uint32_t max_iterations = 0;
    std::string until;
  };
  struct Wait {
    std::uint64_t duration_secs = 0;
  };
  struct Gate {
    GateCondition condition;
  };
  struct Approval {
    std::vector<std::string> recipients;
    std::optional<std::uint64_t> timeout_secs;
  };
  struct Transform {
    std::string code;
  };
  struct Branch {
    std::vector<BranchArm> arms;
  };
  struct Operator {
    std::vector<std::string> notify;
    std::vector<OperatorAction> actions;
    std::optional<std::uint64_t> timeout_secs;
    OperatorTimeoutAction timeout_action = OperatorTimeoutAction::Continue;
  };
  std::variant<Sequential, FanOut, Collect, Conditional, Loop, Wait, Gate, Approval, Transform, Branch, Operator> value;

  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value);
  }
  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value);
  }
};

constexpr auto serde_describe(serde::Tag<StepMode::Sequential>) {
  return serde::record<StepMode::Sequential>("Sequential");
}
constexpr auto serde_describe(serde::Tag<StepMode::FanOut>) { return serde::record<StepMode::FanOut>("FanOut"); }
constexpr auto serde_describe(serde::Tag<StepMode::Collect>) { return serde::record<StepMode::Collect>("Collect"); }
constexpr auto serde_describe(serde::Tag<StepMode::Conditional>) {
  return serde::record<StepMode::Conditional>("Conditional",
                                              serde::field("condition", &StepMode::Conditional::condition));
}
constexpr auto serde_describe(serde::Tag<StepMode::Loop>) {
  return serde::record<StepMode::Loop>("Loop", serde::field("max_iterations", &StepMode::Loop::max_iterations),
                                       serde::field("until", &StepMode::Loop::until));
}
constexpr auto serde_describe(serde::Tag<StepMode::Wait>) {
  return serde::record<StepMode::Wait>("Wait", serde::field("duration_secs", &StepMode::Wait::duration_secs));
}
constexpr auto serde_describe(serde::Tag<StepMode::Gate>) {
  return serde::record<StepMode::Gate>("Gate", serde::field("condition", &StepMode::Gate::condition));
}
constexpr auto serde_describe(serde::Tag<StepMode::Approval>) {
  using A = StepMode::Approval;
  return serde::record<A>("Approval", serde::field("recipients", &A::recipients),
                          serde::field("timeout_secs", &A::timeout_secs).omit_if_none());
}
constexpr auto serde_describe(serde::Tag<StepMode::Transform>) {
  return serde::record<StepMode::Transform>("Transform", serde::field("code", &StepMode::Transform::code));
}
constexpr auto serde_describe(serde::Tag<StepMode::Branch>) {
  return serde::record<StepMode::Branch>("Branch", serde::field("arms", &StepMode::Branch::arms));
}
constexpr auto serde_describe(serde::Tag<StepMode::Operator>) {
  using O = StepMode::Operator;
  return serde::record<O>("Operator", serde::field("notify", &O::notify), serde::field("actions", &O::actions),
                          serde::field("timeout_secs", &O::timeout_secs).omit_if_none(),
                          serde::field("timeout_action", &O::timeout_action).defaulted());
}
constexpr auto serde_describe(serde::Tag<StepMode>) {
  using M = StepMode;
  return serde::externally_tagged(
      "StepMode", &M::value, serde::alternative<M::Sequential>("Sequential", "sequential"),
      serde::alternative<M::FanOut>("FanOut", "fan_out"), serde::alternative<M::Collect>("Collect", "collect"),
      serde::alternative<M::Conditional>("Conditional", "conditional"), serde::alternative<M::Loop>("Loop", "loop"),
      serde::alternative<M::Wait>("Wait", "wait"), serde::alternative<M::Gate>("Gate", "gate"),
      serde::alternative<M::Approval>("Approval", "approval"),
      serde::alternative<M::Transform>("Transform", "transform"), serde::alternative<M::Branch>("Branch", "branch"),
      serde::alternative<M::Operator>("Operator", "operator"));
}

// The wire name of a mode ("sequential", "fan_out", ..., "operator").
std::string_view operator_step_mode_label(const StepMode& mode);
// Whether the mode calls no agent (wait, gate, approval, transform, branch,
// operator).
bool is_operator_node(const StepMode& mode);

// What happens when a step fails.
struct ErrorMode {
  struct Fail {};
  struct Skip {};
  struct Retry {
    std::uint32_t max_retries = 0;
    std::optional<std::uint64_t> backoff_ms;
    std::optional<std::uint8_t> jitter_pct;
  };
  std::variant<Fail, Skip, Retry> value;

  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value);
  }
  bool is_fail() const { return std::holds_alternative<Fail>(value); }
};

constexpr auto serde_describe(serde::Tag<ErrorMode::Fail>) { return serde::record<ErrorMode::Fail>("Fail"); }
constexpr auto serde_describe(serde::Tag<ErrorMode::Skip>) { return serde::record<ErrorMode::Skip>("Skip"); }
constexpr auto serde_describe(serde::Tag<ErrorMode::Retry>) {
  using R = ErrorMode::Retry;
  return serde::record<R>("Retry", serde::field("max_retries", &R::max_retries),
                          serde::field("backoff_ms", &R::backoff_ms).omit_if_none(),
                          serde::field("jitter_pct", &R::jitter_pct).omit_if_none());
}
constexpr auto serde_describe(serde::Tag<ErrorMode>) {
  using E = ErrorMode;
  return serde::externally_tagged("ErrorMode", &E::value, serde::alternative<E::Fail>("Fail", "fail"),
                                  serde::alternative<E::Skip>("Skip", "skip"),
                                  serde::alternative<E::Retry>("Retry", "retry"));
}

// Reads and writes a step's agent reference: a plain string is a name; an
// object sets exactly one of "id", "name" and "type". Written as that
// one-key object.
bool read_step_radur(const serde::Value& value, StepRadur& out, serde::ReadContext& ctx);
void write_step_radur(const StepRadur& radur, serde::Sink& sink);

// One step of a workflow.
struct WorkflowStep {
  std::string name;
  StepRadur radur;
  std::string prompt_template;
  StepMode mode;
  std::uint64_t timeout_secs = kDefaultStepTimeoutSecs;
  ErrorMode error_mode;
  std::optional<std::string> output_var;
  std::optional<bool> inherit_context;
  std::vector<std::string> depends_on;
  std::optional<types::SessionMode> session_mode;
  std::vector<std::string> required_skills;
};

constexpr auto serde_describe(serde::Tag<WorkflowStep>) {
  using S = WorkflowStep;
  using serde::field;
  return serde::record<S>(
      "WorkflowStep", field("name", &S::name),
      field("radur", &S::radur).read_with(&read_step_radur).write_with(&write_step_radur),
      field("prompt_template", &S::prompt_template), field("mode", &S::mode).defaulted(),
      field("timeout_secs", &S::timeout_secs).defaulted(), field("error_mode", &S::error_mode).defaulted(),
      field("output_var", &S::output_var), field("inherit_context", &S::inherit_context).omit_if_none(),
      field("depends_on", &S::depends_on).defaulted(), field("session_mode", &S::session_mode).omit_if_none(),
      field("required_skills", &S::required_skills).defaulted().omit_if_empty());
}

// One declared input of a workflow's runs.
struct WorkflowInputParam {
  std::string name;
  std::string param_type = "string";
  bool required = true;
  std::optional<std::string> description;
};

constexpr auto serde_describe(serde::Tag<WorkflowInputParam>) {
  using P = WorkflowInputParam;
  using serde::field;
  return serde::record<P>("WorkflowInputParam", field("name", &P::name),
                          field("param_type", &P::param_type).defaulted(), field("required", &P::required).defaulted(),
                          field("description", &P::description).omit_if_none());
}

// The type label of a declared input that gives none.
inline std::string default_input_param_type() { return "string"; }

core::Uuid new_workflow_id();
core::Timestamp workflow_read_time();

// A workflow definition.
struct Workflow {
  core::Uuid id;
  std::string name;
  std::string description;
  std::vector<WorkflowStep> steps;
  std::optional<types::Principal> owner;
  core::Timestamp created_at{};
  std::optional<Json> layout;
  std::optional<std::uint64_t> total_timeout_secs;
  std::optional<std::vector<WorkflowInputParam>> input_schema;

  // One problem `validate` found: the step's name and the message.
  struct Problem {
    std::string step;
    std::string message;
  };
  // Every problem of the steps, in step order; empty when valid. Changes
  // nothing.
  std::vector<Problem> validate() const;

  // Whether any step has a non-empty `depends_on` (the run then goes by
  // dependency layers).
  bool has_dependencies() const;
};

constexpr auto serde_describe(serde::Tag<Workflow>) {
  using W = Workflow;
  using serde::field;
  return serde::record<W>("Workflow", field("id", &W::id).default_with(&new_workflow_id), field("name", &W::name),
                          field("description", &W::description), field("steps", &W::steps),
                          field("owner", &W::owner).omit_if_none(),
                          field("created_at", &W::created_at).default_with(&workflow_read_time),
                          field("layout", &W::layout).omit_if_none(),
                          field("total_timeout_secs", &W::total_timeout_secs).omit_if_none(),
                          field("input_schema", &W::input_schema).omit_if_none());
}

// The problems joined as callers show them: "step '{}': {}" items joined by
// "; ".
std::string join_problems(const std::vector<Workflow::Problem>& problems);

// Readers and the writer of a definition; read errors are their display
// texts.
std::expected<Workflow, std::string> workflow_from_json_text(std::string_view text);
std::expected<Workflow, std::string> workflow_from_json_value(const Json& value);
std::expected<Workflow, std::string> workflow_from_toml_text(std::string_view text);
std::string workflow_to_json_text(const Workflow& workflow);
// The model's step-mode and error-mode readers over a JSON value.
std::expected<StepMode, std::string> step_mode_from_json(const Json& value);
std::expected<ErrorMode, std::string> error_mode_from_json(const Json& value);
std::expected<GateCondition, std::string> gate_condition_from_json(const Json& value);
std::expected<WorkflowInputParam, std::string> input_param_from_json(const Json& value);
// The JSON value of a mode, error mode, gate condition or action as the
// definition writer writes it.
Json step_mode_to_json(const StepMode& mode);
Json error_mode_to_json(const ErrorMode& mode);

// The API's view of one step: "name", "radur" ({"radur_id"|"radur_name"|
// "radur_type": text}), "prompt_template", "mode", "timeout_secs",
// "error_mode", "output_var", "depends_on", "session_mode",
// "required_skills".
Json step_view(const WorkflowStep& step);

// The pause description of an approval or operator step.
struct HitlPauseSpec {
  std::string kind;  // "approval" or "operator"
  std::vector<std::string> recipients;
  std::vector<OperatorAction> actions;
  std::optional<std::uint64_t> timeout_secs;
  OperatorTimeoutAction timeout_action = OperatorTimeoutAction::Fail;
};

// None for every mode but approval and operator.
std::optional<HitlPauseSpec> hitl_pause_spec(const StepMode& mode);
// "[Approve, Reject]".
std::string actions_diagnostic(const std::vector<OperatorAction>& actions);

}  // namespace corvexa::kernel
