#pragma once

// The shared task board over HTTP, for the dashboard, scripts and outside
// integrations (agents use it through their tools):
//   GET    "/tasks"             a page of tasks, by status and assignee
//   POST   "/tasks"             post a pending task
//   GET    "/tasks/status"      how many tasks are in each status
//   GET    "/tasks/list"        a page of tasks, by status
//   GET    "/tasks/{id}"        one task
//   PATCH  "/tasks/{id}"        cancel it, or open a failed one again
//   DELETE "/tasks/{id}"        remove it, whatever its status
//   POST   "/tasks/{id}/retry"  a completed or failed task back to pending
//   GET    "/queue/status"      the command lanes in use and the `[queue]` limits
// Every board handler reaches the board through the task-queue role of the
// kernel's own handle (the lanes through the system port) and keeps no
// state; roles are the authentication layer's. The
// `{id}` segment is compared with stored ids as text, never parsed.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::tasks {

// A page parameter: a decimal number from 0 to 4294967295, optionally after
// one "+"; anything else (empty, signed, letters, too large) counts as absent.
std::optional<std::uint32_t> parse_page_param(std::optional<std::string_view> value);

// The answer of a guarded update that changed nothing: 409 with
// `conflict_text` when the task exists, else 404 with `not_found_text`; the
// uniform error body with the message only.
HttpResponse guarded_update_not_applied_response(bool task_exists, std::string not_found_text,
                                                 std::string conflict_text);

HttpResponse task_queue_list_root(const AppState& state, const HttpRequest& request);
HttpResponse task_queue_post_root(const AppState& state, const HttpRequest& request);
HttpResponse task_queue_status(const AppState& state, const HttpRequest& request);
HttpResponse task_queue_list(const AppState& state, const HttpRequest& request);
HttpResponse task_queue_get(const AppState& state, const HttpRequest& request);
HttpResponse task_queue_patch(const AppState& state, const HttpRequest& request);
HttpResponse task_queue_delete(const AppState& state, const HttpRequest& request);
HttpResponse task_queue_retry(const AppState& state, const HttpRequest& request);
HttpResponse queue_status(const AppState& state, const HttpRequest& request);

void register_task_queue_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::tasks
