#pragma once

// POST "/config/reload": the running daemon picks up the config.toml on
// disk. The kernel reads, checks and compares the file and applies what can
// change live; the route then refreshes the server's authentication tables,
// records an audit entry and answers a summary of what was applied, what
// needs a restart and any warning.

#include <memory>
#include <string>
#include <vector>

#include "api/routes/handler_table.h"
#include "api/server/app_state.h"
#include "kernel/config/reload_plan.h"

namespace corvexa::api::routes::system {

// The server state a reload changes besides the kernel's: the authentication
// tables, rebuilt from the live configuration. Answers the warnings it
// collected (none yet). Blocking; never fails. Shared by every route that
// reloads the configuration.
std::vector<std::string> apply_reload_side_effects(const AppState& state, const kernel::ReloadPlan& plan);

void register_config_reload_route(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::system
