#pragma once

// The daemon's own routes: liveness and readiness, build and API version
// information, the running status for the dashboard, the shutdown request
// and the inbox state. Plain functions over the application state; callable
// from any thread at once.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"
#include "core/json.h"

namespace corvexa::api::routes::system {

// GET "/health": always 200 while the server answers; "status" is "ok" when
// the database probe succeeds and "degraded" otherwise. The embedding check
// is "ok" under keyword-only memory or with a driver, else "warn".
HttpResponse health(const AppState& state);
// The body of that answer (the dashboard snapshot shows it too).
Json health_json(const AppState& state);

// GET "/ready": 200 "ready" when the database answers and, when embedding is
// required (fixed at server start), a driver is present; else 503
// "not_ready". Check names and states only: the path is public.
HttpResponse ready(const AppState& state);

// GET "/health/detail": counters, memory settings, configuration warnings,
// budget use and LLM call statistics (reused for under 5 seconds); 500 when
// the budget cannot be computed.
HttpResponse health_detail(const AppState& state);

// GET "/version": the build information and the API versions this build serves.
HttpResponse version();
// GET "/api/versions" (top-level only): the version table and how a client
// asks for one.
HttpResponse api_versions();

// The daemon's resident memory in MiB (whole, rounded down); none when it
// cannot be read.
std::optional<std::uint64_t> current_process_rss_mb();
// `HOSTNAME` when set and not blank (trimmed), else the system's host name;
// none when neither gives one.
std::optional<std::string> system_hostname();

// GET "/status": version, agent counts, default model, uptime, a few
// configuration values and one summary per agent the caller may see (the
// agent list's rule: can_access_radur), the counts of those agents only.
// What identifies the host (home folder, listen address, host name, the
// process's memory, the session count of all agents) is shown to the owner
// alone. Never fails: what cannot be measured is null, 0 or false.
HttpResponse status(const AppState& state, const HttpRequest& request);

// POST "/shutdown": audits the request, shuts the kernel down, then signals
// the server to stop; answers {"status": "shutting_down"}. The role gate lets
// only the owner through.
HttpResponse shutdown(const AppState& state, const HttpRequest& request);

// GET "/inbox/status": the file inbox as configured and the text files
// waiting in it and in its "processed" folder.
HttpResponse inbox_status(const AppState& state);

void register_system_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::system
