#pragma once

// The schedule routes: a schedule is a cron job seen flat (its id is the
// job's id). GET and POST "/schedules", GET, PUT and DELETE
// "/schedules/{id}", and POST "/schedules/{id}/run", which performs the
// job's action at once inside the request and delivers its output as a
// scheduled fire would, leaving the job's bookkeeping untouched. The reads
// show viewers and users only the schedules of agents they author.

#include <memory>

#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::workflows {

void register_schedule_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::workflows
