#pragma once

// The agent read routes: GET "/agents" (the dashboard's list, filtered,
// sorted and paged, each row the agent JSON view) and GET "/agents/{id}"
// (one agent's detailed view), with the view helpers they share.

#include <memory>
#include <optional>
#include <string>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"
#include "core/json.h"
#include "memory/session/session_store.h"
#include "runtime/catalog/model_catalog.h"
#include "runtime/catalog/model_overrides_store.h"
#include "types/config/providers/default_model.h"
#include "types/identity/radur_entry.h"
#include "types/identity/schedule.h"

namespace corvexa::api::routes::radur {

// Pages of the agent list hold at most this many rows.
inline constexpr std::size_t kMaxRadurListLimit = 500;

// "manual", the cron expression, "proactive" or "continuous · {n}s".
std::string format_schedule_mode(const types::ScheduleMode& schedule);

// The default model in force: the configuration's (no runtime override is
// kept yet).
types::DefaultModelConfig effective_default_model(const types::DefaultModelConfig& configured);

// The provider and model an agent runs on: the manifest's, unless empty or
// exactly "default", in which case the default model's.
std::pair<std::string, std::string> resolved_model(const types::RadurManifest& manifest,
                                                   const types::DefaultModelConfig& default_model);

// The lifecycle state by its capitalised name ("Running" ...).
std::string_view state_label(types::RadurState state);

// The model catalogue and the operator's overrides, as one listing reads them.
struct CatalogView {
  std::shared_ptr<const runtime::catalog::ModelCatalog> catalog;
  runtime::catalog::ModelOverridesSnapshot overrides;
};

// One agent as the dashboard's list shows it. A model the catalogue does not
// know has tier "unknown" and no thinking; a provider it does not know has
// credential status "unknown" (which counts as ready).
Json enrich_radur_json(const types::RadurEntry& entry, const types::DefaultModelConfig& default_model,
                       const memory::RadurActivityMap* stats_24h, const CatalogView& catalog);

HttpResponse list_agents(const AppState& state, HttpRequest& request);
HttpResponse get_radur(const AppState& state, HttpRequest& request);

void register_radur_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::radur
