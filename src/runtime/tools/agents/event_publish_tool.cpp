#include "runtime/tools/agents/event_publish_tool.h"

#include <fmt/format.h>

#include "core/text.h"
#include "runtime/handle/radur_control.h"

namespace corvexa::runtime::tools::agents {

ToolOutcome tool_event_publish(const Json& input, handle::RadurControl* kernel) {
  const auto type = input.is_object() ? input.find("event_type") : input.end();
  if (!input.is_object() || type == input.end() || !type->is_string() ||
      core::is_blank(type->get_ref<const std::string&>())) {
    return std::unexpected(ToolError::missing_parameter("event_type"));
  }
  const std::string& name = type->get_ref<const std::string&>();
  if (name.size() > kMaxEventTypeBytes) {
    return std::unexpected(
        ToolError::invalid_parameter("event_type", fmt::format("longer than {} bytes", kMaxEventTypeBytes)));
  }
  if (kernel == nullptr) return std::unexpected(ToolError::unavailable("kernel"));
  const auto payload = input.find("payload");
  auto published = kernel->publish_event(name, payload == input.end() ? Json() : *payload);
  if (!published) return std::unexpected(ToolError::upstream(std::move(published.error())));
  return fmt::format("Event '{}' published.", name);
}

}  // namespace corvexa::runtime::tools::agents
