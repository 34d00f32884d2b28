// The lenient reading of workflow definitions from API request bodies.

#include "api/routes/workflows/workflow_request.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "core/log.h"
#include "core/serde/serde.h"
#include "core/text.h"

namespace corvexa::api::routes::workflows {

using core::log::Level;
using kernel::StepMode;

namespace {

// Turns the JSON of a workflow definition into the kernel's step, mode, error and input records.
// parse_workflow_steps drives the work: for each step it calls the agent, mode, error-mode, skills
// and session parsers, which look up keys through the small type-checked readers below. Those
// readers give nothing for an absent or mistyped key, and the caller puts in a default, often with
// a warning in the log. The agent reference and the skills return an error text instead, and the
// first such error ends the whole parse.
constexpr std::string_view kRadurKeys[] = {"radur_id", "radur_name", "radur_type"};
// The loop warnings spell this value out as 5, so a change here must reach their texts too.
constexpr std::uint32_t kDefaultLoopIterations = 5;
constexpr std::uint32_t kDefaultMaxRetries = 3;

// Accepts any JSON value and gives nullptr for one that is not an object, which lets callers pass
// unchecked array items. A key holding null is found and gives a non-null pointer. The pointer
// refers into `object` and lasts no longer than it.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> string_of(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// A JSON integer from 0 to 2^64 - 1.
std::optional<std::uint64_t> integer_of(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  // Negative numbers, fractions and numbers in quotes all count as absent: -1, 2.5 and "30" give
  // nullopt.
  if (!value || !value->is_number_unsigned()) return std::nullopt;
  return value->get<std::uint64_t>();
}

// Drops items that are not strings without a warning and keeps the order of the rest: ["a", 3,
// "b"] gives a and b.
std::vector<std::string> strings_of(const Json& object, std::string_view key) {
  std::vector<std::string> out;
  const Json* value = member(object, key);
  if (!value || !value->is_array()) return out;
  for (const Json& item : *value) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

void warn(std::string message) { core::log::event(Level::Warn, message); }

// Reads the loop settings from the step itself when the mode is the string "loop", or from the
// object under the mode's "loop" key; `nested` changes only the warning texts.
StepMode::Loop loop_from(const Json& source, bool nested) {
  StepMode::Loop loop{kDefaultLoopIterations, {}};
  const std::string_view where = nested ? " in nested object" : "";
  const Json* max = member(source, "max_iterations");
  if (max && max->is_number_unsigned()) {
    const auto n = max->get<std::uint64_t>();
    // Compared in 64 bits before the cast, which would otherwise wrap: 4294967296 would become 0
    // iterations, but here the default of 5 stays.
    if (n > std::numeric_limits<std::uint32_t>::max()) {
      warn(fmt::format("loop step max_iterations value {} exceeds u32 range, defaulting to 5", n));
    } else {
      loop.max_iterations = static_cast<std::uint32_t>(n);
    }
  } else {
    warn(fmt::format("loop step missing 'max_iterations' field{}, defaulting to 5", where));
  }
  if (auto until = string_of(source, "until")) {
    loop.until = *until;
  } else {
    warn(fmt::format("loop step missing 'until' field{}, defaulting to empty", where));
  }
  return loop;
}

// Handles the string form of a mode, whose settings sit beside "mode" in the step. An unknown name
// falls through to sequential without a warning.
StepMode mode_from_string(const std::string& name, const Json& step) {
  if (name == "fan_out") return StepMode{StepMode::FanOut{}};
  if (name == "collect") return StepMode{StepMode::Collect{}};
  if (name == "conditional") {
    auto condition = string_of(step, "condition");
    if (!condition) warn("conditional step missing 'condition' field, defaulting to empty");
    return StepMode{StepMode::Conditional{condition.value_or("")}};
  }
  if (name == "loop") return StepMode{loop_from(step, false)};
  if (name == "wait") {
    auto duration = integer_of(step, "duration_secs");
    if (!duration) warn("wait step missing 'duration_secs' field, defaulting to 0");
    return StepMode{StepMode::Wait{duration.value_or(0)}};
  }
  if (name == "gate") {
    const Json* condition = member(step, "condition");
    // A missing or unreadable gate condition becomes the fail-closed one rather than an empty
    // default as in the other modes. A condition of null counts as present and goes to the reader
    // below.
    if (!condition) {
      warn("gate step missing 'condition' field; failing closed with Eq=null");
      return StepMode{StepMode::Gate{kernel::GateCondition::fail_closed()}};
    }
    auto read = kernel::gate_condition_from_json(*condition);
    if (!read) {
      warn("gate step 'condition' failed to parse: " + read.error() + "; failing closed with Eq=null");
      return StepMode{StepMode::Gate{kernel::GateCondition::fail_closed()}};
    }
    return StepMode{StepMode::Gate{std::move(*read)}};
  }
  if (name == "approval") return StepMode{StepMode::Approval{strings_of(step, "recipients"), integer_of(step, "timeout_secs")}};
  if (name == "transform") {
    auto code = string_of(step, "code");
    if (!code) warn("transform step missing 'code' field, defaulting to empty");
    return StepMode{StepMode::Transform{code.value_or("")}};
  }
  if (name == "branch") {
    StepMode::Branch branch;
    if (const Json* arms = member(step, "arms"); arms && arms->is_array()) {
      for (const Json& arm : *arms) {
        auto then = string_of(arm, "then");
        const Json* match = member(arm, "match_value");
        // An arm needs a string "then" and a "match_value" of whatever type, null included; an arm
        // lacking either is dropped without a warning.
        if (then && match) branch.arms.push_back(kernel::BranchArm{*match, *then});
      }
    }
    return StepMode{std::move(branch)};
  }
  return StepMode{StepMode::Sequential{}};
}

kernel::ErrorMode::Retry retry_from(const Json& source) {
  kernel::ErrorMode::Retry retry{kDefaultMaxRetries, std::nullopt, std::nullopt};
  // A count beyond 32 bits is ignored and the default of 3 stays.
  if (auto n = integer_of(source, "max_retries"); n && *n <= std::numeric_limits<std::uint32_t>::max()) {
    retry.max_retries = static_cast<std::uint32_t>(*n);
  }
  retry.backoff_ms = integer_of(source, "backoff_ms");
  // The bound protects the narrowing cast: 300 would become 44, so it is ignored and the jitter
  // stays unset.
  if (auto pct = integer_of(source, "jitter_pct"); pct && *pct < 256) retry.jitter_pct = static_cast<std::uint8_t>(*pct);
  return retry;
}

}  // namespace

std::expected<kernel::StepRadur, std::string> parse_step_radur(const Json& step, const std::string& name) {
  std::vector<std::size_t> present;
  for (std::size_t i = 0; i < 3; ++i) {
    const Json* value = member(step, kRadurKeys[i]);
    // An explicit null counts as not set, so a null "radur_id" beside a "radur_name" of "x" leaves
    // one reference, index 1.
    if (value && !value->is_null()) present.push_back(i);
  }
  if (present.empty()) {
    return std::unexpected(fmt::format("Step '{}' needs exactly one of 'radur_id', 'radur_name' or 'radur_type'", name));
  }
  if (present.size() > 1) {
    std::vector<std::string_view> keys;
    for (std::size_t i : present) keys.push_back(kRadurKeys[i]);
    return std::unexpected(fmt::format("Step '{}' sets {} of 'radur_id', 'radur_name', 'radur_type' ({}); exactly one "
                                       "is allowed — a step with several agent references would bind to whichever "
                                       "one the server happened to read first",
                                       name, present.size(), fmt::join(keys, ", ")));
  }
  const std::string_view key = kRadurKeys[present[0]];
  const Json& value = *member(step, key);
  if (!value.is_string()) return std::unexpected(fmt::format("Step '{}': '{}' must be a string", name, key));
  if (value.get<std::string>().empty()) return std::unexpected(fmt::format("Step '{}': '{}' must not be empty", name, key));
  // The index into kRadurKeys becomes the kind by a plain cast, so the array must stay in the
  // order of the StepRadur::Kind enumerators.
  return kernel::StepRadur{static_cast<kernel::StepRadur::Kind>(present[0]), value.get<std::string>()};
}

// A string mode takes its settings from the step, an object mode from the object under its key.
// Object keys are tried in a fixed order, so a mode holding both "loop" and "fan_out" reads as a
// loop. Other shapes go to the model's own reader, and what it refuses becomes sequential.
StepMode parse_step_mode(const Json& mode, const Json& step) {
  if (mode.is_string()) return mode_from_string(mode.get<std::string>(), step);
  if (mode.is_object()) {
    if (const Json* nested = member(mode, "conditional")) {
      auto condition = string_of(*nested, "condition");
      if (!condition) warn("conditional step missing 'condition' field in nested object, defaulting to empty");
      return StepMode{StepMode::Conditional{condition.value_or("")}};
    }
    if (const Json* nested = member(mode, "loop")) return StepMode{loop_from(*nested, true)};
    if (member(mode, "fan_out")) return StepMode{StepMode::FanOut{}};
    if (member(mode, "collect")) return StepMode{StepMode::Collect{}};
    if (member(mode, "sequential")) return StepMode{StepMode::Sequential{}};
  }
  auto read = kernel::step_mode_from_json(mode);
  return read ? std::move(*read) : StepMode{StepMode::Sequential{}};
}

kernel::ErrorMode parse_error_mode(const Json& mode, const Json& step) {
  using kernel::ErrorMode;
  if (mode.is_string()) {
    const std::string name = mode.get<std::string>();
    if (name == "retry") return ErrorMode{retry_from(step)};
    if (name == "skip") return ErrorMode{ErrorMode::Skip{}};
    return ErrorMode{ErrorMode::Fail{}};
  }
  if (mode.is_object()) {
    // A "retry" value that is not an object, such as null or true, still selects retry, with 3
    // retries and no backoff or jitter.
    if (const Json* nested = member(mode, "retry")) return ErrorMode{retry_from(nested->is_object() ? *nested : Json::object())};
    if (member(mode, "skip")) return ErrorMode{ErrorMode::Skip{}};
    if (member(mode, "fail")) return ErrorMode{ErrorMode::Fail{}};
  }
  auto read = kernel::error_mode_from_json(mode);
  return read ? std::move(*read) : ErrorMode{ErrorMode::Fail{}};
}

std::expected<std::vector<std::string>, std::string> parse_required_skills(const Json& step, const std::string& name) {
  const Json* skills = member(step, "required_skills");
  if (!skills || skills->is_null()) return std::vector<std::string>{};
  if (!skills->is_array()) {
    return std::unexpected(fmt::format("Step '{}': 'required_skills' must be an array of skill names", name));
  }
  // Counts the raw entries, before trimming and removal of duplicates, so 65 copies of one name
  // are refused.
  if (skills->size() > kMaxRequiredSkills) {
    return std::unexpected(fmt::format("Step '{}': 'required_skills' has {} entries (max {})", name, skills->size(),
                                       kMaxRequiredSkills));
  }
  std::vector<std::string> out;
  for (const Json& item : *skills) {
    if (!item.is_string()) {
      return std::unexpected(
          fmt::format("Step '{}': every 'required_skills' entry must be a string, got {}", name, item.dump()));
    }
    const std::string trimmed(core::trim_white_space(item.get<std::string>()));
    if (trimmed.empty()) return std::unexpected(fmt::format("Step '{}': 'required_skills' contains an empty skill name", name));
    out.push_back(trimmed);
  }
  // std::unique removes only equal neighbours, so the sort has to come first: " b", "a", "b" ends
  // as a, b. The order of the request is lost.
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::optional<types::SessionMode> parse_step_session_mode(const Json& step) {
  const Json* value = member(step, "session_mode");
  if (!value || value->is_null()) return std::nullopt;
  auto read = serde::from_json_value<types::SessionMode>(*value);
  if (!read) {
    core::log::event(Level::Warn,
                     "ignoring malformed session_mode on workflow step; expected \"persistent\" or \"new\"",
                     {{"field", value->dump()}, {"error", read.error().display()}});
    return std::nullopt;
  }
  return *read;
}

std::optional<std::vector<kernel::WorkflowInputParam>> parse_input_schema(const Json* schema) {
  if (!schema || !schema->is_array() || schema->empty()) return std::nullopt;
  if (schema->size() > kMaxInputParams) {
    core::log::event(Level::Warn, "input_schema exceeds maximum declared parameters; truncating",
                     {{"requested", schema->size()}, {"max", kMaxInputParams}});
  }
  std::vector<kernel::WorkflowInputParam> out;
  // Entries past the limit are never read, and malformed ones use up places: with 120 entries of
  // which 10 among the first 100 are malformed, 90 are kept.
  for (std::size_t i = 0; i < schema->size() && i < kMaxInputParams; ++i) {
    auto read = kernel::input_param_from_json((*schema)[i]);
    if (!read) {
      core::log::event(Level::Warn, "ignoring malformed input_schema entry on workflow payload",
                       {{"entry", (*schema)[i].dump()}, {"error", read.error()}});
      continue;
    }
    out.push_back(std::move(*read));
  }
  // A list with no usable entry gives the same result as no schema at all.
  if (out.empty()) return std::nullopt;
  return out;
}

std::expected<std::vector<kernel::WorkflowStep>, std::string> parse_workflow_steps(const Json& steps) {
  std::vector<kernel::WorkflowStep> out;
  for (const Json& step : steps) {
    kernel::WorkflowStep s;
    // A step that is not an object also gets the name "step" here and is then refused for lacking
    // an agent reference.
    s.name = string_of(step, "name").value_or("step");
    auto radur = parse_step_radur(step, s.name);
    if (!radur) return std::unexpected(std::move(radur.error()));
    s.radur = std::move(*radur);
    const Json* mode = member(step, "mode");
    // An absent mode is passed as null, which skips the string and object forms and goes to the
    // model's reader.
    s.mode = parse_step_mode(mode ? *mode : Json(nullptr), step);
    const Json* error_mode = member(step, "error_mode");
    s.error_mode = parse_error_mode(error_mode ? *error_mode : Json(nullptr), step);
    s.depends_on = strings_of(step, "depends_on");
    auto skills = parse_required_skills(step, s.name);
    if (!skills) return std::unexpected(std::move(skills.error()));
    s.required_skills = std::move(*skills);
    s.prompt_template = string_of(step, "prompt").value_or("{{input}}");
    s.timeout_secs = integer_of(step, "timeout_secs").value_or(kernel::kDefaultStepTimeoutSecs);
    s.output_var = string_of(step, "output_var");
    // Anything but a boolean leaves the value that WorkflowStep starts with.
    if (const Json* inherit = member(step, "inherit_context"); inherit && inherit->is_boolean()) {
      s.inherit_context = inherit->get<bool>();
    }
    s.session_mode = parse_step_session_mode(step);
    out.push_back(std::move(s));
  }
  return out;
}

std::string workflow_run_input_string(const Json& body) {
  const Json* input = member(body, "input");
  if (!input) return {};
  if (input->is_string()) return input->get<std::string>();
  if (input->is_object()) return input->dump();
  return {};
}

}  // namespace corvexa::api::routes::workflows
