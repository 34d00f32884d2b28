#pragma once

// The agent's active goals as its system prompt lists them, read fresh on
// every turn from the goal list the goal subsystem keeps in the shared
// key-value namespace. Stateless; any thread.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "kernel/api/goal_port.h"
#include "runtime/prompt/prompt_builder.h"
#include "types/identity/ids.h"

namespace corvexa::memory {
class ConnectionPool;
}

namespace corvexa::kernel {

// The key of the goal list in the shared namespace.
inline constexpr std::string_view kGoalsKey = kGoalsDocumentKey;

// The most a goal's progress counts for, in percent.
inline constexpr std::uint8_t kMaxGoalProgress = 100;

// The goals of `goals` (the stored list, in its order) that belong to
// `radur` and are "pending" or "in_progress": an element counts only when
// its "radur_id" is text that, trimmed, is `radur`'s id and its "id" is text
// that is a UUID as it stands. The title is empty unless it is text; the
// progress is a non-negative integer capped at kMaxGoalProgress, else 0.
// Anything else, a value that is not an array included, is skipped.
std::vector<runtime::prompt::ActiveGoal> active_goals_in(const Json& goals, const types::RadurId& radur);

// active_goals_in over the stored list; empty when it is missing or cannot
// be read. Never fails.
std::vector<runtime::prompt::ActiveGoal> active_goals_for_prompt(std::shared_ptr<memory::ConnectionPool> pool,
                                                                 const types::RadurId& radur);

}  // namespace corvexa::kernel
