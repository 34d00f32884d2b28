#pragma once

// The global and per-provider spending caps over HTTP:
// - GET "/budget" (`budget_status`): spend of the last hour, the current
//   day and month against the live caps, each with the ratio of the two;
// - PUT "/budget" (`update_budget`): new caps ("max_hourly_usd" or the GET
//   answer's "hourly_limit", and so on), "alert_threshold" and
//   "default_max_llm_tokens_per_hour"; keys not given stay;
// - GET "/budget/providers" (`provider_budget_list`): every configured
//   provider and every provider used this month, with caps, spend and
//   whether the fallback machinery skips it now;
// - PUT "/budget/providers/{provider_id}" (`update_provider_budget`): one
//   provider's caps, upserted;
// - GET "/budget/agents/{id}" (`radur_budget_status`): one agent's spend and
//   tokens of its windows beside its manifest's limits, for callers who may
//   see the agent (404 "Radur not found" alike for the others);
// - PUT "/budget/agents/{id}" (`update_radur_budget`): the agent's cost and
//   token limits, changed on the live agent and saved in its stored row (put
//   back when the save fails).
// A change is written into config.toml's `[budget]` table through the TOML
// editor (every other byte of the file kept, the previous file copied to
// "backups/config.toml.prev"), atomically, under the configuration write
// lock, then the kernel reloads the file; each change, applied or refused,
// leaves a ConfigChange audit entry.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "api/routes/handler_table.h"
#include "api/routes/system/config_write_back.h"
#include "api/server/app_state.h"
#include "types/config/books/budget.h"
#include "types/identity/resource_quota.h"

namespace corvexa::api::routes::books {

// Writes `budget` as the `[budget]` table of the configuration file and
// reloads the kernel's configuration (see rewrite_config_locked). Call only
// holding AppState::config_write_lock.
std::expected<void, system::ConfigWriteError> persist_budget_locked(const AppState& state, const types::BudgetConfig& budget);

// "hourly: {}→{} daily: {}→{} monthly: {}→{} alert: {}→{} tokens/h_default: {}→{}".
std::string fmt_global_budget_diff(const types::BudgetConfig& before, const types::BudgetConfig& after);
// "hourly: {}→{} daily: {}→{} monthly: {}→{} tokens_hour: {}→{}", "none" for
// every old value without an old entry.
std::string fmt_provider_budget_diff(const std::optional<types::ProviderBudget>& before,
                                     const types::ProviderBudget& after);

// "hourly: {}→{} daily: {}→{} monthly: {}→{} tokens/h: {}→{}", a token limit
// not set written "none".
std::string fmt_radur_resources_diff(const types::ResourceQuota& before, const types::ResourceQuota& after);

void register_budget_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::books
