#pragma once

// Workflow templates: reusable, parameterised outlines of a workflow. One
// template is one TOML document (a ".toml" file of
// "<home>/workflows/templates"); the API answers it as JSON. Steps hold
// `{{name}}` placeholders that instantiation replaces with parameter values.
// Every record here is a plain value: copy freely, share nothing.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/serde/describe.h"
#include "kernel/workflow/workflow_model.h"

namespace corvexa::kernel {

// What kind of value a parameter expects; informational only.
enum class ParameterType : std::uint8_t { String, Number, Boolean, RadurId };

constexpr auto serde_describe(serde::Tag<ParameterType>) {
  return serde::enumeration<ParameterType>("ParameterType", {{ParameterType::String, "string"},
                                                             {ParameterType::Number, "number"},
                                                             {ParameterType::Boolean, "boolean"},
                                                             {ParameterType::RadurId, "radur_id"}});
}

struct TemplateParameter {
  std::string name;
  std::optional<std::string> description;
  ParameterType param_type = ParameterType::String;
  std::optional<Json> default_value;
  bool required = false;
};

// Given as an array, an absent description or default must still hold its
// place; only the fields with defaults may be left off the end.
constexpr auto serde_describe(serde::Tag<TemplateParameter>) {
  using P = TemplateParameter;
  using serde::field;
  return serde::record<P>("TemplateParameter", field("name", &P::name), field("description", &P::description),
                          field("param_type", &P::param_type), field("default", &P::default_value),
                          field("required", &P::required))
      .optionals_required_in_array();
}

struct WorkflowTemplateStep {
  std::string name;
  std::string prompt_template;
  std::optional<std::string> radur;
  std::vector<std::string> depends_on;
};

constexpr auto serde_describe(serde::Tag<WorkflowTemplateStep>) {
  using S = WorkflowTemplateStep;
  using serde::field;
  return serde::record<S>("WorkflowTemplateStep", field("name", &S::name),
                          field("prompt_template", &S::prompt_template), field("radur", &S::radur),
                          field("depends_on", &S::depends_on).defaulted())
      .optionals_required_in_array();
}

// One language's texts of a template.
struct TemplateI18n {
  std::optional<std::string> name;
  std::optional<std::string> description;
};

constexpr auto serde_describe(serde::Tag<TemplateI18n>) {
  using I = TemplateI18n;
  using serde::field;
  return serde::record<I>("TemplateI18n", field("name", &I::name).omit_if_none(),
                          field("description", &I::description).omit_if_none());
}

struct WorkflowTemplate {
  std::string id;
  std::string name;
  std::string description;
  std::optional<std::string> category;
  std::vector<TemplateParameter> parameters;
  std::vector<WorkflowTemplateStep> steps;
  std::vector<std::string> tags;
  std::optional<std::string> created_at;  // kept verbatim, never parsed
  std::map<std::string, TemplateI18n> i18n;
};

constexpr auto serde_describe(serde::Tag<WorkflowTemplate>) {
  using T = WorkflowTemplate;
  using serde::field;
  return serde::record<T>("WorkflowTemplate", field("id", &T::id), field("name", &T::name),
                          field("description", &T::description), field("category", &T::category),
                          field("parameters", &T::parameters).defaulted(), field("steps", &T::steps),
                          field("tags", &T::tags).defaulted(), field("created_at", &T::created_at),
                          field("i18n", &T::i18n).defaulted().omit_if_empty());
}

// The record read from one template file's text; the error is the reader's
// display text.
std::expected<WorkflowTemplate, std::string> workflow_template_from_toml(std::string_view text);
// The TOML text of a template file; fails when a default holds a JSON null,
// which TOML cannot express.
std::expected<std::string, std::string> workflow_template_to_toml(const WorkflowTemplate& t);
// The API's form: every key, absent optionals as null, `i18n` only when not
// empty.
Json workflow_template_to_json(const WorkflowTemplate& t);

// Replaces each `{{name}}` whose name `values` holds; see the scan in the
// .cpp for how brace runs and unclosed placeholders are kept.
std::string substitute_placeholders(std::string_view prompt, const std::map<std::string, std::string>& values);

// The parameter values of an instantiation: each declared parameter takes
// the sent value, else its default; then every other sent key. The error
// names a required parameter that has neither.
std::expected<std::map<std::string, std::string>, std::string> resolve_template_parameters(
    const WorkflowTemplate& t, const Json& body);

// A new workflow built from the template and resolved values (not yet
// validated or registered).
Workflow workflow_from_template(const WorkflowTemplate& t, const std::map<std::string, std::string>& values);

// The id a template saved from a workflow takes: the name lower-cased, every
// character neither alphanumeric nor "-" made "-", "-" trimmed at both ends.
std::string template_id_from_name(std::string_view name);

// A template outlining an existing workflow (its inputs and the `{{word}}`
// placeholders of its prompts become parameters).
WorkflowTemplate template_from_workflow(const Workflow& workflow);

}  // namespace corvexa::kernel
