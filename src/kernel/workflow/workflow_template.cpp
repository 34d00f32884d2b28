// Workflow templates: their TOML and JSON forms, instantiation into a
// workflow, and the outline of a workflow saved as a template.

#include "kernel/workflow/workflow_template.h"

#include <fmt/format.h>
#include <unicode/utf8.h>

#include <set>

#include "core/serde/serde.h"
#include "core/serde/toml_codec.h"
#include "core/text.h"
#include "core/time.h"
#include "kernel/workflow/workflow_text.h"

namespace corvexa::kernel {

std::expected<WorkflowTemplate, std::string> workflow_template_from_toml(std::string_view text) {
  auto read = serde::from_toml<WorkflowTemplate>(text);
  if (!read) return std::unexpected(read.error().display());
  return std::move(*read);
}

std::expected<std::string, std::string> workflow_template_to_toml(const WorkflowTemplate& t) {
  auto written = serde::to_toml(t);
  if (!written) return std::unexpected(written.error().message);
  return std::move(*written);
}

Json workflow_template_to_json(const WorkflowTemplate& t) { return serde::to_json_value(t); }

// The scan: find "{{", pass the whole run of opening braces, take the name
// up to the next "}}". A mapped name replaces the last two braces of the run,
// the name and the "}}"; anything else is copied as it stands.
std::string substitute_placeholders(std::string_view prompt, const std::map<std::string, std::string>& values) {
  std::string out;
  out.reserve(prompt.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = prompt.find("{{", pos);
    if (open == std::string_view::npos) break;
    std::size_t name_start = open + 2;
    while (name_start < prompt.size() && prompt[name_start] == '{') ++name_start;
    const std::size_t close = prompt.find("}}", name_start);
    if (close == std::string_view::npos) break;
    // The name is taken exactly as written, spaces included: "{{ topic }}" looks up " topic ", not
    // "topic".
    const std::string name(prompt.substr(name_start, close - name_start));
    const auto found = values.empty() ? values.end() : values.find(name);
    if (found != values.end()) {
      // With x mapped to 7, "{{{x}}}" becomes "{7}": name_start is 3, so one brace is copied
      // before the value, and the scan resumes after the first two closing braces.
      out.append(prompt.substr(pos, name_start - 2 - pos));
      out.append(found->second);
    } else {
      out.append(prompt.substr(pos, close + 2 - pos));
    }
    // Resuming behind the placeholder means an inserted value is not scanned again, so braces
    // inside a value stay plain text.
    pos = close + 2;
  }
  out.append(prompt.substr(pos));
  return out;
}

std::expected<std::map<std::string, std::string>, std::string> resolve_template_parameters(
    const WorkflowTemplate& t, const Json& body) {
  std::map<std::string, std::string> values;
  for (const TemplateParameter& p : t.parameters) {
    // Presence decides, not content: a key sent as null counts as sent and gives an empty string,
    // hiding the default. A body that is not an object counts as sending nothing.
    if (body.is_object() && body.contains(p.name)) {
      values[p.name] = value_to_string(body[p.name]);
    } else if (p.default_value) {
      values[p.name] = value_to_string(*p.default_value);
    } else if (p.required) {
      // Parameters are checked in declaration order, so the error names the first one missing. An
      // optional parameter with neither value nor default gets no entry, and its placeholder stays
      // in the prompt.
      return std::unexpected(fmt::format("Missing required parameter: {}", p.name));
    }
  }
  if (body.is_object()) {
    // try_emplace leaves the declared parameters set above untouched and adds just the undeclared
    // keys.
    for (const auto& [key, value] : body.items()) values.try_emplace(key, value_to_string(value));
  }
  return values;
}

Workflow workflow_from_template(const WorkflowTemplate& t, const std::map<std::string, std::string>& values) {
  Workflow w;
  w.id = new_workflow_id();
  w.name = t.name;
  w.description = t.description;
  w.created_at = core::now_utc();
  for (const WorkflowTemplateStep& ts : t.steps) {
    WorkflowStep step;
    step.name = ts.name;
    // A step that names no radur falls back to the one called "default", looked up by name.
    step.radur = StepRadur{StepRadur::Kind::Name, ts.radur.value_or("default")};
    step.prompt_template = substitute_placeholders(ts.prompt_template, values);
    step.timeout_secs = kDefaultStepTimeoutSecs;
    step.output_var = ts.name;
    step.depends_on = ts.depends_on;
    w.steps.push_back(std::move(step));
  }
  return w;
}

std::string template_id_from_name(std::string_view name) {
  const std::string lowered = core::to_lower(name);
  std::string id;
  // U8_NEXT walks whole code points, so a multi-byte character that is replaced yields one "-"
  // rather than one per byte. "My Flow (v2)" becomes "my-flow--v2-" and, once trimmed,
  // "my-flow--v2"; inner runs of "-" are not merged.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(lowered.data());
  const auto length = static_cast<std::int32_t>(lowered.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT sets c negative for malformed UTF-8; the sign test sends such bytes to the "-"
    // branch before the cast to an unsigned type.
    if (c == '-' || (c >= 0 && core::is_alphanumeric(static_cast<char32_t>(c)))) {
      id.append(lowered, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    } else {
      id.push_back('-');
    }
  }
  const std::size_t first = id.find_first_not_of('-');
  // A name that is empty or leaves nothing but "-" gives an empty id.
  if (first == std::string::npos) return {};
  return id.substr(first, id.find_last_not_of('-') - first + 1);
}

namespace {

bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The names of the `{{word}}` placeholders of a prompt (word: ASCII letters,
// digits, "_"), in text order, matches never overlapping.
std::vector<std::string> placeholder_names(std::string_view prompt) {
  std::vector<std::string> names;
  std::size_t i = 0;
  while (i + 1 < prompt.size()) {
    if (prompt[i] != '{' || prompt[i + 1] != '{') {
      ++i;
      continue;
    }
    std::size_t end = i + 2;
    while (end < prompt.size() && is_word_byte(prompt[end])) ++end;
    // The first test rejects "{{}}", whose name would be empty.
    if (end > i + 2 && prompt.substr(end, 2) == "}}") {
      names.emplace_back(prompt.substr(i + 2, end - i - 2));
      i = end + 2;
    } else {
      // Moving one byte, not past the braces, lets "{{{a}}}" match at its second brace and yield
      // "a".
      ++i;
    }
  }
  return names;
}

ParameterType parameter_type_of(std::string_view type) {
  if (type == "number") return ParameterType::Number;
  if (type == "boolean") return ParameterType::Boolean;
  if (type == "radur_id") return ParameterType::RadurId;
  // An unrecognised type name is not an error; it reads as String.
  return ParameterType::String;
}

}  // namespace

WorkflowTemplate template_from_workflow(const Workflow& workflow) {
  WorkflowTemplate t;
  t.id = template_id_from_name(workflow.name);
  t.name = workflow.name;
  t.description = workflow.description;
  // Names already turned into parameters, shared by both loops. Inputs go first, so a declared
  // input keeps its description, type and required flag when a prompt also mentions it; a repeated
  // name keeps its first entry.
  std::set<std::string> seen;
  if (workflow.input_schema) {
    for (const WorkflowInputParam& input : *workflow.input_schema) {
      if (!seen.insert(input.name).second) continue;
      t.parameters.push_back(
          TemplateParameter{input.name, input.description, parameter_type_of(input.param_type), std::nullopt,
                            input.required});
    }
  }
  for (const WorkflowStep& step : workflow.steps) {
    for (std::string& name : placeholder_names(step.prompt_template)) {
      if (!seen.insert(name).second) continue;
      // Built before the push below, which moves `name` away.
      std::string description = fmt::format("Parameter '{}' used in step '{}'", name, step.name);
      // A bare placeholder tells nothing about type or default, so the parameter is a required
      // string.
      t.parameters.push_back(
          TemplateParameter{std::move(name), std::move(description), ParameterType::String, std::nullopt, true});
    }
    t.steps.push_back(WorkflowTemplateStep{step.name, step.prompt_template, step.radur.value, step.depends_on});
  }
  t.created_at = core::format_rfc3339(core::now_utc());
  return t;
}

}  // namespace corvexa::kernel
