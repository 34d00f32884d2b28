#pragma once

// The cron job routes: GET and POST "/cron/jobs", GET, PUT and DELETE
// "/cron/jobs/{id}", PUT "/cron/jobs/{id}/enable" and GET
// "/cron/jobs/{id}/status". Reads are open to every role and show viewers
// and users only the jobs of agents they author; the writing methods are
// admitted for admins and owners by the authentication layer. A change is
// applied in memory and then saved; a failed save answers the
// persistence-failure body. Job answers show a webhook target's
// authorization header masked; an update that sends the mask back keeps
// the stored header.

#include <memory>

#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::workflows {

void register_cron_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::workflows
