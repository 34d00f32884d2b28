// Readers, writer, validation and views of the workflow definition records.

#include "kernel/workflow/workflow_model.h"

#include <fmt/format.h>

#include <array>

#include "core/serde/serde.h"
#include "core/serde/toml_codec.h"
#include "core/text.h"
#include "kernel/workflow/workflow_text.h"

namespace corvexa::kernel {

namespace {

// Turns workflow definitions between text, JSON values and records, and checks the records for
// mistakes the reader accepts. Reading goes through the record codec, which calls back into the
// step reference reader and the default makers here, and a failed read comes back as display text.
// Validation is a separate call on a finished record: it walks the steps, hands each mode to a
// helper, and collects problems instead of stopping at the first. The remaining functions derive
// names, an API view and a pause description from a record without changing it. Several name
// tables are indexed by a variant's or enum's position, so their order must follow those
// declarations.
constexpr std::array<std::string_view, 5> kNotifySchemes{"telegram", "email", "dashboard", "slack", "webhook"};
// The position in this table doubles as the numeric value of `StepRadur::Kind`: the reader casts
// an index to a kind and the writer casts a kind back to an index. Reordering either side alone
// would swap the references silently.
constexpr std::string_view kRadurKeys[] = {"id", "name", "type"};

// Names a value's kind for the error text of `read_step_radur`. That caller has already dealt with
// strings and maps, so the default word is meant only for what is left.
std::string_view value_kind_word(const serde::Value& value) {
  using K = serde::Kind;
  switch (value.kind()) {
    case K::Null:
      return "null";
    case K::Bool:
      return "bool";
    case K::Array:
      return "array";
    default:
      return "number";
  }
}

// Shared body of the JSON value readers: the codec's error is flattened to its display text, and a
// good result is moved out, not copied.
template <class T>
std::expected<T, std::string> read_json(const Json& value) {
  auto read = serde::from_json_value<T>(value);
  if (!read) return std::unexpected(read.error().display());
  return std::move(*read);
}

std::string quoted_schemes() {
  std::string out = "[";
  for (std::size_t i = 0; i < kNotifySchemes.size(); ++i) {
    if (i != 0) out += ", ";
    out += '"';
    out += kNotifySchemes[i];
    out += '"';
  }
  return out + "]";
}

// Appends the problems of one step's mode to `out`, each under the step's name. Modes with no
// branch here, such as loop or approval, add nothing.
void check_mode_fields(const WorkflowStep& step, std::vector<Workflow::Problem>& out) {
  auto add = [&](std::string message) { out.push_back({step.name, std::move(message)}); };
  if (const auto* wait = step.mode.get_if<StepMode::Wait>()) {
    if (wait->duration_secs == 0) {
      add("wait.duration_secs is 0 — likely missing from the manifest");
    } else if (wait->duration_secs > kMaxWaitStepSecs) {
      add(fmt::format("wait.duration_secs={} exceeds cap {}", wait->duration_secs, kMaxWaitStepSecs));
    }
  } else if (const auto* gate = step.mode.get_if<StepMode::Gate>()) {
    // A condition written out as op `eq` with a null value and no field equals the default, so it
    // is reported as well.
    if (gate->condition.is_fail_closed()) {
      add("gate.condition matches the parser's fail-closed default (op=eq, value=null, no field) — likely missing "
          "or malformed");
    }
  } else if (const auto* transform = step.mode.get_if<StepMode::Transform>()) {
    if (transform->code.empty()) {
      add("transform.code is empty — likely missing from the manifest");
    } else if (auto refused = validate_transform_template(transform->code)) {
      add(std::move(*refused));
    }
  } else if (const auto* branch = step.mode.get_if<StepMode::Branch>()) {
    if (branch->arms.empty()) add("branch.arms is empty — likely missing from the manifest");
  } else if (const auto* op = step.mode.get_if<StepMode::Operator>()) {
    if (op->notify.empty()) {
      add("operator.notify is empty — at least one channel recipient is required (e.g. `telegram:@user`)");
    }
    for (const std::string& entry : op->notify) {
      // Without a colon, `find` gives npos and `substr` keeps the whole entry. So `telegram:@user`
      // yields `telegram`, and a bare `email` also passes. The comparison is case-sensitive, so
      // `Email:x` is reported.
      const std::string_view scheme = std::string_view(entry).substr(0, entry.find(':'));
      bool known = false;
      for (std::string_view s : kNotifySchemes) known = known || s == scheme;
      if (!known) {
        add(fmt::format("operator.notify entry `{}` has unknown channel scheme — supported schemes: {}", entry,
                        quoted_schemes()));
      }
    }
    // An absent time-out is valid and means waiting indefinitely; only an explicit 0 is reported.
    if (op->timeout_secs && *op->timeout_secs == 0) {
      add("operator.timeout_secs is 0 — likely missing from the manifest; omit the field to wait indefinitely");
    }
    // A time-out may approve only where an operator could have done so, hence the search through
    // the step's own actions.
    if (op->timeout_action == OperatorTimeoutAction::Approve) {
      bool has_approve = false;
      for (const auto& action : op->actions) {
        has_approve = has_approve || std::holds_alternative<OperatorAction::Approve>(action.value);
      }
      if (!has_approve) add("operator.timeout_action=approve requires `approve` to be present in `actions`");
    }
  }
}

}  // namespace

std::string_view gate_op_name(GateOp op) { return serde::name_of(op); }
std::string_view timeout_action_name(OperatorTimeoutAction action) { return serde::name_of(action); }

std::string_view OperatorAction::kind() const {
  // Indexed by the variant's alternative, so the order must match the declaration of `value`: a
  // `ProvideInput` has index 2 and gives "provide_input". A new alternative needs its entry at the
  // same position.
  static constexpr std::array<std::string_view, 5> kNames{"approve", "reject", "provide_input", "edit",
                                                          "freeform_input"};
  return kNames[value.index()];
}

bool OperatorAction::needs_payload() const {
  return std::holds_alternative<ProvideInput>(value) || std::holds_alternative<Edit>(value) ||
         std::holds_alternative<FreeformInput>(value);
}

std::string OperatorAction::diagnostic() const {
  static constexpr std::array<std::string_view, 5> kNames{"Approve", "Reject", "ProvideInput", "Edit",
                                                          "FreeformInput"};
  if (const auto* input = std::get_if<ProvideInput>(&value)) {
    // Dumping the field as JSON adds the quotes and escapes special characters, so a quote inside
    // the name cannot end the text early.
    return "ProvideInput { field: " + Json(input->field).dump() + " }";
  }
  return std::string(kNames[value.index()]);
}

std::string actions_diagnostic(const std::vector<OperatorAction>& actions) {
  std::string out = "[";
  for (std::size_t i = 0; i < actions.size(); ++i) {
    if (i != 0) out += ", ";
    out += actions[i].diagnostic();
  }
  return out + "]";
}

std::string_view operator_step_mode_label(const StepMode& mode) {
  // One label for each alternative of `StepMode::value`, in the same order; `Wait` is index 5 and
  // gives "wait".
  static constexpr std::array<std::string_view, 11> kLabels{"sequential", "fan_out", "collect",   "conditional",
                                                            "loop",       "wait",    "gate",      "approval",
                                                            "transform",  "branch",  "operator"};
  return kLabels[mode.value.index()];
}

// `validate` relies on this list to refuse `depends_on` and stray prompt templates, so a new mode
// that calls no agent must be added here too.
bool is_operator_node(const StepMode& mode) {
  return mode.is<StepMode::Wait>() || mode.is<StepMode::Gate>() || mode.is<StepMode::Approval>() ||
         mode.is<StepMode::Transform>() || mode.is<StepMode::Branch>() || mode.is<StepMode::Operator>();
}

bool read_step_radur(const serde::Value& value, StepRadur& out, serde::ReadContext& ctx) {
  if (value.is_string()) {
    out = StepRadur{StepRadur::Kind::Name, value.as_string()};
    return true;
  }
  if (!value.is_map()) {
    return ctx.custom(value, "StepRadur: expected string or object, got " + std::string(value_kind_word(value)));
  }
  const serde::Value* found[3] = {nullptr, nullptr, nullptr};
  for (const auto& [key, member] : value.as_map()) {
    // A null member counts as absent: {"id": null, "name": "a"} reads as a name, while {"id":
    // null} alone fails as if empty. Keys outside the table are passed over without an error.
    if (!key.is_string() || member.is_null()) continue;
    for (std::size_t i = 0; i < 3; ++i) {
      if (key.as_string() == kRadurKeys[i]) found[i] = &member;
    }
  }
  // The keys are gathered in table order before judging, so the error can list them all: an object
  // with `type` and `id` reports "2 were supplied (id, type)".
  std::vector<std::string_view> supplied;
  for (std::size_t i = 0; i < 3; ++i) {
    if (found[i]) supplied.push_back(kRadurKeys[i]);
  }
  if (supplied.empty()) return ctx.custom(value, "StepRadur: object form must set exactly one of `id`, `name` or `type`");
  if (supplied.size() > 1) {
    return ctx.custom(value, fmt::format("StepRadur: object form must set exactly one of `id`, `name` or `type`, but "
                                         "{} were supplied ({})",
                                         supplied.size(), fmt::join(supplied, ", ")));
  }
  // Exactly one slot is filled by now, so `out` is assigned once, and stays untouched if that
  // member is not a string.
  for (std::size_t i = 0; i < 3; ++i) {
    if (!found[i]) continue;
    if (!found[i]->is_string()) return ctx.custom(value, fmt::format("StepRadur: `{}` must be a string", kRadurKeys[i]));
    out = StepRadur{static_cast<StepRadur::Kind>(i), found[i]->as_string()};
  }
  return true;
}

// The object form is written even for a reference that was read from a plain string, so "writer"
// comes back as {"name": "writer"}.
void write_step_radur(const StepRadur& radur, serde::Sink& sink) {
  sink.begin_map(1);
  sink.string(kRadurKeys[static_cast<std::size_t>(radur.kind)]);
  sink.string(radur.value);
  sink.end_map();
}

// Supplies the id when a definition has none, so reading the same text twice gives two different
// workflows.
core::Uuid new_workflow_id() { return core::Uuid::new_v4(); }
core::Timestamp workflow_read_time() { return core::now_utc(); }

bool Workflow::has_dependencies() const {
  for (const auto& step : steps) {
    if (!step.depends_on.empty()) return true;
  }
  return false;
}

// For each step the order is skills, dependencies, prompt template, then mode fields; one step can
// contribute several problems.
std::vector<Workflow::Problem> Workflow::validate() const {
  std::vector<Problem> out;
  for (const WorkflowStep& step : steps) {
    for (const std::string& skill : step.required_skills) {
      if (core::trim_white_space(skill).empty()) {
        out.push_back({step.name, "`required_skills` contains an empty skill name"});
        // One message per step is enough, however many of its skill names are blank.
        break;
      }
    }
    const std::string_view label = operator_step_mode_label(step.mode);
    if (!step.depends_on.empty() && is_operator_node(step.mode)) {
      out.push_back({step.name, fmt::format("operator-node step (mode={}) combined with DAG `depends_on` is not "
                                            "supported — operator nodes currently only execute via the sequential "
                                            "path; remove `depends_on` or change the step mode",
                                            label)});
    }
    // Both an empty template and exactly `{{input}}` count as default. Transform steps are exempt
    // from this check.
    if (is_operator_node(step.mode) && !step.mode.is<StepMode::Transform>() && !step.prompt_template.empty() &&
        step.prompt_template != "{{input}}") {
      out.push_back({step.name, fmt::format("operator-node step (mode={}) has a non-default `prompt_template` but "
                                            "operator nodes ignore the field — remove the template or change the "
                                            "step mode",
                                            label)});
    }
    check_mode_fields(step, out);
  }
  return out;
}

std::string join_problems(const std::vector<Workflow::Problem>& problems) {
  std::string out;
  for (const auto& problem : problems) {
    if (!out.empty()) out += "; ";
    out += fmt::format("step '{}': {}", problem.step, problem.message);
  }
  return out;
}

std::expected<Workflow, std::string> workflow_from_json_text(std::string_view text) {
  auto read = serde::from_json<Workflow>(text);
  if (!read) return std::unexpected(read.error().display());
  return std::move(*read);
}

std::expected<Workflow, std::string> workflow_from_json_value(const Json& value) { return read_json<Workflow>(value); }

std::expected<Workflow, std::string> workflow_from_toml_text(std::string_view text) {
  auto read = serde::from_toml<Workflow>(text);
  if (!read) return std::unexpected(read.error().display());
  return std::move(*read);
}

std::string workflow_to_json_text(const Workflow& workflow) {
  return serde::to_json(workflow, serde::JsonStyle::Pretty);
}

std::expected<StepMode, std::string> step_mode_from_json(const Json& value) { return read_json<StepMode>(value); }
std::expected<ErrorMode, std::string> error_mode_from_json(const Json& value) { return read_json<ErrorMode>(value); }
std::expected<GateCondition, std::string> gate_condition_from_json(const Json& value) {
  return read_json<GateCondition>(value);
}
std::expected<WorkflowInputParam, std::string> input_param_from_json(const Json& value) {
  return read_json<WorkflowInputParam>(value);
}

Json step_mode_to_json(const StepMode& mode) { return serde::to_json_value(mode); }
Json error_mode_to_json(const ErrorMode& mode) { return serde::to_json_value(mode); }

// Differs from the definition writer: the reference keys carry a `radur_` prefix, an unset
// `session_mode` appears as null instead of being left out, and `inherit_context` is not shown.
Json step_view(const WorkflowStep& step) {
  static constexpr std::string_view kViewKeys[] = {"radur_id", "radur_name", "radur_type"};
  Json view = Json::object();
  view["name"] = step.name;
  Json radur = Json::object();
  radur[std::string(kViewKeys[static_cast<std::size_t>(step.radur.kind)])] = step.radur.value;
  view["radur"] = std::move(radur);
  view["prompt_template"] = step.prompt_template;
  view["mode"] = step_mode_to_json(step.mode);
  view["timeout_secs"] = step.timeout_secs;
  view["error_mode"] = error_mode_to_json(step.error_mode);
  view["output_var"] = step.output_var ? Json(*step.output_var) : Json(nullptr);
  view["depends_on"] = step.depends_on;
  view["session_mode"] =
      step.session_mode ? Json(std::string(serde::name_of(*step.session_mode))) : Json(nullptr);
  view["required_skills"] = step.required_skills;
  return view;
}

// An approval step has no actions or time-out action of its own, so it gets approve and reject,
// and fails on time-out; an operator step passes on its own settings. The initializers are
// positional and must follow the field order of `HitlPauseSpec`.
std::optional<HitlPauseSpec> hitl_pause_spec(const StepMode& mode) {
  if (const auto* approval = mode.get_if<StepMode::Approval>()) {
    return HitlPauseSpec{"approval",
                         approval->recipients,
                         {OperatorAction{OperatorAction::Approve{}}, OperatorAction{OperatorAction::Reject{}}},
                         approval->timeout_secs,
                         OperatorTimeoutAction::Fail};
  }
  if (const auto* op = mode.get_if<StepMode::Operator>()) {
    return HitlPauseSpec{"operator", op->notify, op->actions, op->timeout_secs, op->timeout_action};
  }
  return std::nullopt;
}

}  // namespace corvexa::kernel
