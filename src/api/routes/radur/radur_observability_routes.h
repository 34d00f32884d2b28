#pragma once

// What one agent did, read only: GET "/agents/{id}/events" (its newest model
// calls with tokens, cost and latency), "/agents/{id}/metrics" (aggregated
// figures), "/agents/{id}/logs" (a page of its audit entries, optionally by
// outcome) and "/agents/{id}/traces" (the tool decisions of its last turn).
// Each answers an agent the caller may not see exactly as a missing one.

#include <cstdint>
#include <memory>

#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::radur {

// Rows the events and ephemeral-runs views answer when the query names no
// limit, and at most.
inline constexpr std::uint32_t kDefaultEventRows = 30;
inline constexpr std::uint32_t kMaxEventRows = 200;
// Audit entries one logs page answers by default, and at most.
inline constexpr std::uint64_t kDefaultLogEntries = 100;
inline constexpr std::uint64_t kMaxLogEntries = 1000;

void register_radur_observability_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::radur
