#pragma once

// The proactive memory routes of the dashboard and API clients: listing,
// search, one owner's memories and statistics over every agent; adding,
// editing and deleting memories; and the per-agent views (page, search,
// count, level clearing, near-copies, relations), an item's edit history
// and the two upkeep passes. Every handler builds the caller's namespace
// guard (memory_guard.h) and answers refusals and store failures as that
// file describes. Handlers block on SQLite inside the request task.

#include <memory>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::system {

HttpResponse memory_list(const AppState& state, const HttpRequest& request);
HttpResponse memory_search(const AppState& state, const HttpRequest& request);
HttpResponse memory_get_user(const AppState& state, const HttpRequest& request);
HttpResponse memory_stats(const AppState& state, const HttpRequest& request);

HttpResponse memory_add(const AppState& state, const HttpRequest& request);
HttpResponse memory_update(const AppState& state, const HttpRequest& request);
HttpResponse memory_delete(const AppState& state, const HttpRequest& request);
HttpResponse memory_bulk_delete(const AppState& state, const HttpRequest& request);
HttpResponse memory_reset_radur(const AppState& state, const HttpRequest& request);

HttpResponse memory_list_radur(const AppState& state, const HttpRequest& request);
HttpResponse memory_search_radur(const AppState& state, const HttpRequest& request);
HttpResponse memory_count_radur(const AppState& state, const HttpRequest& request);
HttpResponse memory_stats_radur(const AppState& state, const HttpRequest& request);
HttpResponse memory_clear_level(const AppState& state, const HttpRequest& request);
HttpResponse memory_duplicates(const AppState& state, const HttpRequest& request);
HttpResponse memory_query_relations(const AppState& state, const HttpRequest& request);
HttpResponse memory_history(const AppState& state, const HttpRequest& request);
HttpResponse memory_cleanup(const AppState& state, const HttpRequest& request);
HttpResponse memory_decay(const AppState& state, const HttpRequest& request);

void register_memory_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::system
