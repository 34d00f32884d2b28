#pragma once

// The bulk agent routes: POST "/agents/bulk" spawns one agent per spawn
// request and POST "/agents/bulk/start" puts each listed agent into the
// mode "full". Entries are handled one after the other, each reported on its
// own, so one bad entry never fails the others; the answer is 200 even when
// every entry failed.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/routes/radur/spawn_routes.h"
#include "api/server/app_state.h"
#include "core/serde/describe.h"

namespace corvexa::api::routes::radur {

// The most entries one bulk request may carry.
inline constexpr std::size_t kMaxBulkEntries = 50;

struct BulkCreateRequest {
  std::vector<SpawnRequest> agents;
};

constexpr auto serde_describe(core::serde::Tag<BulkCreateRequest>) {
  using core::serde::field;
  return core::serde::record<BulkCreateRequest>("BulkCreateRequest", field("agents", &BulkCreateRequest::agents))
      .deny_unknown_keys();
}

struct BulkRadurIdsRequest {
  std::vector<std::string> radur_ids;
};

constexpr auto serde_describe(core::serde::Tag<BulkRadurIdsRequest>) {
  using core::serde::field;
  return core::serde::record<BulkRadurIdsRequest>("BulkRadurIdsRequest",
                                                  field("radur_ids", &BulkRadurIdsRequest::radur_ids))
      .deny_unknown_keys();
}

HttpResponse bulk_create_agents(const AppState& state, HttpRequest& request);
HttpResponse bulk_start_agents(const AppState& state, HttpRequest& request);
// DELETE "/agents/bulk": kills each listed agent (never a hand's agent);
// POST "/agents/bulk/stop": cancels each listed agent's running turns.
HttpResponse bulk_delete_agents(const AppState& state, HttpRequest& request);
HttpResponse bulk_stop_agents(const AppState& state, HttpRequest& request);

void register_bulk_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::radur
