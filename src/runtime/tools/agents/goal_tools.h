#pragma once

// The goal tool "goal_update": an agent reports the status or progress of a
// long-horizon goal through the kernel's GoalControl role. All of its input
// is checked before the kernel is needed. Stateless; any thread.

#include "core/json.h"
#include "runtime/tools/tool_error.h"

namespace corvexa::runtime::handle {
class GoalControl;
}

namespace corvexa::runtime::tools::agents {

// The most a goal's progress may be, in percent.
inline constexpr double kMaxGoalProgressPercent = 100.0;

// "goal_id" (required string); "status" (used only when a string: one of
// "pending", "in_progress", "completed", "cancelled", case-sensitive);
// "progress" (when present, a JSON number from 0 to 100, rounded half away
// from zero); at least one of a string status or a progress. The updated
// goal as indented JSON; a kernel refusal is an upstream error.
ToolOutcome tool_goal_update(const Json& input, handle::GoalControl* kernel);

}  // namespace corvexa::runtime::tools::agents
