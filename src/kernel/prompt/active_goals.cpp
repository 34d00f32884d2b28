#include "kernel/prompt/active_goals.h"

#include <algorithm>
#include <memory>

#include "core/text.h"
#include "core/uuid.h"
#include "kernel/handle/memory_keys.h"
#include "memory/knowledge/kv_store.h"
#include "types/scheduler/goal.h"

namespace corvexa::kernel {

namespace {

bool is_active(const Json& status) {
  if (!status.is_string()) return false;
  const auto parsed = types::goal_status_from_text(status.get_ref<const std::string&>());
  return parsed == types::GoalStatus::Pending || parsed == types::GoalStatus::InProgress;
}

std::uint8_t progress_of(const Json& progress) {
  if (progress.is_number_unsigned()) {
    return static_cast<std::uint8_t>(std::min<std::uint64_t>(progress.get<std::uint64_t>(), kMaxGoalProgress));
  }
  if (progress.is_number_integer() && progress.get<std::int64_t>() >= 0) {
    return static_cast<std::uint8_t>(std::min<std::int64_t>(progress.get<std::int64_t>(), kMaxGoalProgress));
  }
  return 0;
}

}  // namespace

std::vector<runtime::prompt::ActiveGoal> active_goals_in(const Json& goals, const types::RadurId& radur) {
  std::vector<runtime::prompt::ActiveGoal> out;
  if (!goals.is_array()) return out;
  for (const Json& goal : goals) {
    if (!goal.is_object()) continue;
    const auto field = [&](const char* key) -> const Json& {
      static const Json kNull;
      const auto found = goal.find(key);
      return found == goal.end() ? kNull : *found;
    };
    if (!is_active(field("status"))) continue;
    const Json& owner = field("radur_id");
    if (!owner.is_string()) continue;
    const auto owner_id = types::RadurId::parse(core::trim_white_space(owner.get_ref<const std::string&>()));
    if (!owner_id || *owner_id != radur) continue;
    const Json& id = field("id");
    if (!id.is_string() || !core::Uuid::parse(id.get_ref<const std::string&>())) continue;
    runtime::prompt::ActiveGoal active;
    active.goal_id = id.get<std::string>();
    if (const Json& title = field("title"); title.is_string()) active.title = title.get<std::string>();
    active.status = field("status").get<std::string>();
    active.progress = progress_of(field("progress"));
    out.push_back(std::move(active));
  }
  return out;
}

std::vector<runtime::prompt::ActiveGoal> active_goals_for_prompt(std::shared_ptr<memory::ConnectionPool> pool,
                                                                 const types::RadurId& radur) {
  auto stored = memory::KvStore(std::move(pool)).get(shared_memory_namespace(), kGoalsKey);
  if (!stored || !*stored) return {};
  return active_goals_in(**stored, radur);
}

}  // namespace corvexa::kernel
