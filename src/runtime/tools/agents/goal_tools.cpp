#include "runtime/tools/agents/goal_tools.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "runtime/handle/goal_control.h"

namespace corvexa::runtime::tools::agents {
namespace {

constexpr std::array<std::string_view, 4> kGoalStatuses = {"pending", "in_progress", "completed", "cancelled"};

bool is_goal_status(std::string_view status) {
  for (std::string_view known : kGoalStatuses) {
    if (known == status) return true;
  }
  return false;
}

}  // namespace

ToolOutcome tool_goal_update(const Json& input, handle::GoalControl* kernel) {
  auto goal_id = required_text(input, "goal_id");
  if (!goal_id) return std::unexpected(std::move(goal_id.error()));
  std::optional<std::string> status;
  if (const auto found = input.find("status"); found != input.end() && found->is_string()) {
    status = found->get<std::string>();
  }
  std::optional<std::uint8_t> progress;
  if (const auto found = input.find("progress"); found != input.end()) {
    if (!found->is_number()) return std::unexpected(ToolError::invalid_parameter("progress", "must be a number"));
    const double value = found->get<double>();
    if (!(value >= 0.0 && value <= kMaxGoalProgressPercent)) {
      return std::unexpected(
          ToolError::invalid_parameter("progress", fmt::format("must be between 0 and 100, got {}", value)));
    }
    progress = static_cast<std::uint8_t>(std::round(value));
  }
  if (status && !is_goal_status(*status)) {
    return std::unexpected(ToolError::invalid_parameter(
        "status", fmt::format("Invalid status '{}'. Must be: pending, in_progress, completed, or cancelled", *status)));
  }
  if (!status && !progress) {
    return std::unexpected(
        ToolError::invalid_parameter("status", "At least one of 'status' or 'progress' must be provided"));
  }
  if (kernel == nullptr) return std::unexpected(ToolError::unavailable("Kernel handle"));
  auto updated = kernel->goal_update(*goal_id, std::move(status), progress);
  if (!updated) return std::unexpected(ToolError::upstream(std::move(updated.error())));
  return dump_json(*updated, 2);
}

}  // namespace corvexa::runtime::tools::agents
