/*
 * Answers the list, find and kill tools by turning what the kernel's RadurControl returns into
 * text. The kernel handle is checked first, then the input where there is one, and only then is
 * the kernel called, so a bad input never reaches it. An empty result is a successful answer in
 * plain words, not an error.
 */
#include "runtime/tools/radur_roster_tools.h"

#include <fmt/format.h>

#include "runtime/handle/radur_control.h"

namespace corvexa::runtime {
namespace {

// The text of the required string `key`, or the missing-parameter error.
std::expected<std::string, ToolError> required_text(const Json& input, std::string_view key) {
  // A non-object input gets end() without a lookup. The next test asks is_object() again, so the
  // iterator is dereferenced only when the key was found. An empty string passes as present.
  const auto found = input.is_object() ? input.find(key) : input.end();
  if (!input.is_object() || found == input.end() || !found->is_string()) {
    return std::unexpected(ToolError::missing_parameter(key));
  }
  return found->get<std::string>();
}

// Gives "provider:name", the same form for the list lines and the JSON rows.
std::string model_of(const RadurInfo& info) { return info.model_provider + ":" + info.model_name; }

}  // namespace

ToolOutcome tool_radur_list(RadurControl* kernel) {
  if (kernel == nullptr) return std::unexpected(ToolError::unavailable("Kernel handle"));
  const std::vector<RadurInfo> agents = kernel->list_agents();
  if (agents.empty()) return std::string("No agents currently running.");
  std::string out = fmt::format("Running agents ({}):\n", agents.size());
  for (const RadurInfo& info : agents) {
    out += fmt::format("  - {} (id: {}, state: {}, model: {})\n", info.name, info.id, info.state, model_of(info));
  }
  return out;
}

ToolOutcome tool_radur_find(const Json& input, RadurControl* kernel) {
  if (kernel == nullptr) return std::unexpected(ToolError::unavailable("Kernel handle"));
  auto query = required_text(input, "query");
  if (!query) return std::unexpected(std::move(query.error()));
  const std::vector<RadurInfo> agents = kernel->find_agents(*query);
  // A caller that parses the answer must expect this plain sentence in place of an empty array.
  if (agents.empty()) return fmt::format("No agents found matching '{}'.", *query);
  Json out = Json::array();
  for (const RadurInfo& info : agents) {
    Json row = Json::object();
    row["id"] = info.id;
    row["name"] = info.name;
    row["state"] = info.state;
    row["description"] = info.description;
    row["tags"] = info.tags;
    row["tools"] = info.tools;
    row["model"] = model_of(info);
    out.push_back(std::move(row));
  }
  return dump_json(out, 2);
}

ToolOutcome tool_radur_kill(const Json& input, RadurControl* kernel) {
  if (kernel == nullptr) return std::unexpected(ToolError::unavailable("Kernel handle"));
  auto target = required_text(input, "radur_id");
  if (!target) return std::unexpected(std::move(target.error()));
  // The kernel's own error text goes into the tool error, so the reason isn't lost.
  if (auto killed = kernel->kill_radur(*target); !killed) {
    return std::unexpected(ToolError::upstream(std::move(killed.error())));
  }
  return fmt::format("Radur {} killed successfully.", *target);
}

}  // namespace corvexa::runtime
