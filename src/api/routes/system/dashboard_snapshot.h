#pragma once

// The dashboard home page's one document (GET "/dashboard/snapshot"):
// health, counters, the agent list and the provider list, computed at most
// about once per kSnapshotLifetime per server and shared by every caller in
// that window; only the agent list is filtered per caller. The cache is
// process-wide and safe from any thread.

#include <chrono>
#include <memory>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::system {

inline constexpr std::chrono::milliseconds kSnapshotLifetime{900};
// Entries this old are swept from the cache after every store.
inline constexpr auto kSnapshotSweepAge = kSnapshotLifetime * 60;
inline constexpr std::chrono::seconds kSkillCountLifetime{30};

// Blocking: builds the document afresh (database probe, agent list,
// provider probes). Never fails: a failing source gives a fixed value.
Json dashboard_snapshot_compute(const AppState& state);

// Drops `state`'s cached document, so the next request recomputes it; called
// after an agent's identity changed. Nothing happens without an entry.
void invalidate_dashboard_snapshot(const AppState& state);

// `answer`, after dropping `state`'s cached document when the answer is a
// success: the agent tiles show at once what a spawn, delete, rename or state
// change did, not a second later.
HttpResponse refreshing_dashboard_snapshot(const AppState& state, HttpResponse answer);

void register_dashboard_snapshot_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::system
