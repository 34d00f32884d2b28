#pragma once

// The admin's view of what configured users spend:
// - GET "/budget/users" (`user_budget_ranking`): users ranked by today's
//   then this month's spend, with their configured name and budget
//   ("limit" rows, 25 by default, 1 to 1000);
// - GET "/budget/users/{user_id}" (`user_budget_detail`): one configured
//   user's spend of each window against their budget (the path a user id,
//   or a configured name taken as written);
// - PUT "/budget/users/{user_id}" (`update_user_budget`): a full replacement
//   of the user's budget, written into the user's `[[users]]` row of
//   config.toml (persist_users) and live after the reload it triggers;
// - DELETE "/budget/users/{user_id}" (`delete_user_budget`): removes the
//   user's budget the same way, so only the other caps bound the user.
// Viewers, users and anonymous callers are refused with 403 and an audit
// entry.

#include <memory>
#include <optional>
#include <string>

#include "api/routes/handler_table.h"
#include "api/server/app_state.h"
#include "types/config/users/users.h"

namespace corvexa::api::routes::books {

// Rows of a ranking when the query names none, and the most it may name.
inline constexpr std::uint32_t kDefaultUserRankingRows = 25;
inline constexpr std::uint32_t kMaxUserRankingRows = 1000;

// "hourly: {}→{} daily: {}→{} monthly: {}→{} alert: {}→{}", every value of
// a side "none" when that side has no budget.
std::string fmt_user_budget_diff(const std::optional<types::UserBudgetConfig>& before,
                                 const std::optional<types::UserBudgetConfig>& after);

void register_user_budget_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::books
