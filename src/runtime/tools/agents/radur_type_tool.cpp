/*
 * Checks a JSON type description, hands it to the kernel to store and reports the stored type.
 */
#include "runtime/tools/agents/radur_type_tool.h"

#include "runtime/handle/radur_control.h"
#include "types/manifest/registry/radur_type.h"

namespace corvexa::runtime::tools::agents {

ToolOutcome tool_radur_type_create(const Json& input, handle::RadurControl* kernel) {
  // The object test comes first in both lines, so null or an array gets the same missing-name
  // error as an object without the key, and the iterator is read only when it points at a value.
  const auto name = input.is_object() ? input.find("name") : input.end();
  if (!input.is_object() || name == input.end() || !name->is_string()) {
    return std::unexpected(ToolError::missing_parameter("name"));
  }
  auto spec = types::radur_type_spec_from_json_value(input);
  if (!spec) return std::unexpected(ToolError::invalid_parameter("spec", spec.error().display()));
  if (kernel == nullptr) return std::unexpected(ToolError::unavailable("Kernel handle"));

  auto created = kernel->create_radur_type(name->get<std::string>(), *spec);
  if (!created) {
    using Kind = types::CorvexaError::Kind;
    const Kind kind = created.error().kind();
    // The kernel's refusals of the name carry the store's own text.
    if (kind == Kind::InvalidInput || kind == Kind::Conflict) {
      return std::unexpected(ToolError::invalid_parameter("name", created.error().text()));
    }
    return std::unexpected(ToolError::upstream(std::move(created.error())));
  }
  // The answer is built from what the kernel returned, not from the input, so it shows the type as
  // the kernel reports it after creation.
  Json out = Json::object();
  out["name"] = created->name;
  out["description"] = created->description;
  out["provider"] = created->provider;
  out["model"] = created->model;
  out["tools"] = created->tools;
  out["skills"] = created->skills;
  return dump_json(out);
}

}  // namespace corvexa::runtime::tools::agents
