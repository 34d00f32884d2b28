#pragma once

// The admin's view of what configured users spend:
// - GET "/budget/users" (`user_budget_ranking`): users ranked by today's
//   then this month's spend, with their configured name and budget
//   ("limit" rows, 25 by default, 1 to 1000);
// - GET "/budget/users/{user_id}" (`user_budget_detail`): one configured
//   user's spend of each window against their budget (the path a user id,
//   or a configured name taken as written).
// Viewers, users and anonymous callers are refused with 403 and an audit
// entry.

#include <memory>

#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes {

// Rows of a ranking when the query names none, and the most it may name.
inline constexpr std::uint32_t kDefaultUserRankingRows = 25;
inline constexpr std::uint32_t kMaxUserRankingRows = 1000;

void register_user_budget_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes
