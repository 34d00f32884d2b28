#pragma once

// The code-assistant provider's sign-in from the dashboard: POST
// "/providers/github-copilot/oauth/start" begins a GitHub device flow and
// answers the code the user types on GitHub's page with a poll id; GET
// "/providers/github-copilot/oauth/poll/{poll_id}" asks GitHub once whether
// the user has approved, and on approval keeps the token in secrets.env
// (0600) and the daemon's environment, never in an answer or a log line.
//
// Threading: the pending flows are one locked table per registration; no
// lock is held across a call to GitHub.

#include <memory>

#include "api/routes/handler_table.h"

namespace corvexa::api::routes::providers {

void register_copilot_oauth_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::providers
