#include "api/routes/tasks/task_queue_routes.h"

#include <array>
#include <charconv>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/http/query_string.h"
#include "api/routes/radur/radur_helpers.h"
#include "core/json.h"
#include "core/log.h"
#include "kernel/api/kernel_api.h"
#include "kernel/api/system_port.h"
#include "runtime/handle/kernel_handle.h"
#include "types/l10n/error_translator.h"

namespace corvexa::api::routes::tasks {

namespace {

using runtime::handle::TaskQueue;
using types::CorvexaError;
using types::l10n::ErrorTranslator;

// The statuses a task may be in, in the order the summary reports them.
constexpr std::array<std::string_view, 5> kTaskStatuses = {"pending", "in_progress", "completed", "failed",
                                                           "cancelled"};

// The validation texts, answered as the plain {"error": text}.
constexpr std::string_view kBadTitle = "Missing or empty 'title' field";
constexpr std::string_view kBadDescription = "Missing 'description' field";
constexpr std::string_view kBadPriority = "Field 'priority' must be an integer (higher is claimed first)";
constexpr std::string_view kBadTimeout =
    "Field 'timeout_secs' must be a non-negative integer of seconds (0 = never reclaim)";
constexpr std::string_view kMissingStatus = "Missing 'status' field";

HttpResponse kernel_failure(const CorvexaError& error) { return to_response(from_corvexa_error(error)); }

HttpResponse not_found(const ErrorTranslator& translator) {
  return to_response(ApiErrorResponse::not_found(translator.t_args("api-error-task-not-found")));
}

std::string id_of(const HttpRequest& request) { return std::string(request.param("id").value_or("")); }

// A list route's answer: the page of `status` (and, for GET "/tasks",
// `assigned_to`) with the total of all matching tasks.
HttpResponse list_page(const AppState& state, const HttpRequest& request, bool by_assignee) {
  auto query = QueryString::parse(request.query);
  if (!query) return plain_bad_request(std::move(query.error()));
  auto board = radur::kernel_handle_of(state);
  if (!board) return std::move(board.error());
  const auto limit = query->text("limit");
  const auto offset = query->text("offset");
  auto page = (*board)->task_list_page(query->text("status"),
                                       by_assignee ? query->text("assigned_to") : std::nullopt,
                                       parse_page_param(limit), parse_page_param(offset));
  if (!page) return kernel_failure(page.error());
  Json tasks = Json::array();
  for (auto& task : page->first) tasks.push_back(std::move(task));
  Json body = Json::object();
  body["tasks"] = std::move(tasks);
  body["total"] = page->second;
  return json_response(body);
}

// The member `key` of a JSON object body; none when the body is not an
// object or lacks it.
const Json* member(const Json& body, std::string_view key) {
  if (!body.is_object()) return nullptr;
  const auto it = body.find(key);
  return it == body.end() ? nullptr : &*it;
}

// The fields of a new task, checked in the order the route reports them.
struct PostedTask {
  std::string title;
  std::string description;
  std::optional<std::string> assigned_to;
  std::optional<std::string> created_by;
  runtime::handle::TaskPostOptions options;
};

std::expected<PostedTask, HttpResponse> read_posted_task(const Json& body,
                                                         const std::optional<AuthenticatedApiUser>& caller) {
  const auto refuse = [](std::string_view text) { return std::unexpected(radur::plain_error(400, text)); };
  PostedTask task;
  const Json* title = member(body, "title");
  if (title == nullptr || !title->is_string() || title->get_ref<const std::string&>().empty()) return refuse(kBadTitle);
  task.title = title->get<std::string>();
  const Json* description = member(body, "description");
  if (description == nullptr || !description->is_string()) return refuse(kBadDescription);
  task.description = description->get<std::string>();

  if (const Json* priority = member(body, "priority"); priority != nullptr && !priority->is_null()) {
    const bool fits = priority->is_number_integer() &&
                      (!priority->is_number_unsigned() ||
                       priority->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    if (!fits) return refuse(kBadPriority);
    task.options.priority = priority->get<std::int64_t>();
  }
  if (const Json* timeout = member(body, "timeout_secs"); timeout != nullptr && !timeout->is_null()) {
    const bool fits = timeout->is_number_integer() &&
                      (timeout->is_number_unsigned() ? timeout->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()
                                                     : timeout->get<std::int64_t>() >= 0 &&
                                                           timeout->get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max());
    if (!fits) return refuse(kBadTimeout);
    task.options.timeout_secs = static_cast<std::uint32_t>(timeout->get<std::int64_t>());
  }
  if (const Json* assignee = member(body, "assigned_to"); assignee != nullptr && assignee->is_string()) {
    task.assigned_to = assignee->get<std::string>();
  }
  // A caller the authentication layer names is the provenance; a body's own
  // "created_by" only stands for an unnamed caller.
  if (caller) {
    task.created_by = caller->user_id.to_string();
  } else if (const Json* creator = member(body, "created_by"); creator != nullptr && creator->is_string()) {
    task.created_by = creator->get<std::string>();
  }
  return task;
}

// After a guarded update changed nothing: whether the task is there decides
// between 404 and 409, by a fresh read.
HttpResponse not_applied(TaskQueue& board, const std::string& id, const ErrorTranslator& translator,
                         std::string_view conflict_id) {
  auto task = board.task_get(id);
  if (!task) return kernel_failure(task.error());
  return guarded_update_not_applied_response(task->has_value(), translator.t_args("api-error-task-not-found"),
                                             translator.t_args(conflict_id));
}

}  // namespace

std::optional<std::uint32_t> parse_page_param(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
  std::uint32_t number = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

HttpResponse guarded_update_not_applied_response(bool task_exists, std::string not_found_text,
                                                 std::string conflict_text) {
  return to_response(task_exists ? ApiErrorResponse::conflict(std::move(conflict_text))
                                 : ApiErrorResponse::not_found(std::move(not_found_text)));
}

HttpResponse task_queue_list_root(const AppState& state, const HttpRequest& request) {
  return list_page(state, request, true);
}

HttpResponse task_queue_list(const AppState& state, const HttpRequest& request) {
  return list_page(state, request, false);
}

HttpResponse task_queue_post_root(const AppState& state, const HttpRequest& request) {
  auto body = read_json_tree(request);
  if (!body) return std::move(body.error());
  auto task = read_posted_task(*body, request.user);
  if (!task) return std::move(task.error());
  auto board = radur::kernel_handle_of(state);
  if (!board) return std::move(board.error());
  const std::optional<std::string> assignee = task->assigned_to;
  auto id = (*board)->task_post(std::move(task->title), std::move(task->description), std::move(task->assigned_to),
                                std::move(task->created_by), task->options);
  if (!id) {
    if (id.error().kind() == CorvexaError::Kind::RadurNotFound) {
      return radur::plain_error(400, fmt::format("Field 'assigned_to' names no known agent: '{}'", assignee.value_or("")));
    }
    return kernel_failure(id.error());
  }
  Json answer = Json::object();
  answer["id"] = *id;
  answer["status"] = "pending";
  return json_response(answer, 201);
}

HttpResponse task_queue_status(const AppState& state, const HttpRequest&) {
  auto board = radur::kernel_handle_of(state);
  if (!board) return std::move(board.error());
  auto counts = (*board)->task_status_counts();
  if (!counts) return kernel_failure(counts.error());
  std::int64_t total = 0;
  std::array<std::int64_t, kTaskStatuses.size()> by_status{};
  for (const auto& [status, count] : *counts) {
    total += count;
    const auto known = std::ranges::find(kTaskStatuses, status);
    if (known == kTaskStatuses.end()) {
      core::log::event(core::log::Level::Warn, "task queue status summary encountered an unknown status",
                       {{"status", status}, {"count", std::to_string(count)}});
      continue;
    }
    by_status[static_cast<std::size_t>(known - kTaskStatuses.begin())] += count;
  }
  Json answer = Json::object();
  answer["total"] = total;
  for (std::size_t i = 0; i < kTaskStatuses.size(); ++i) answer[std::string(kTaskStatuses[i])] = by_status[i];
  return json_response(answer);
}

HttpResponse task_queue_get(const AppState& state, const HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  auto board = radur::kernel_handle_of(state);
  if (!board) return std::move(board.error());
  auto task = (*board)->task_get(id_of(request));
  if (!task) return kernel_failure(task.error());
  if (!*task) return not_found(translator);
  return json_response(**task);
}

HttpResponse task_queue_patch(const AppState& state, const HttpRequest& request) {
  auto body = read_json_tree(request);
  if (!body) return std::move(body.error());
  const ErrorTranslator translator(request.language);
  const Json* status = member(*body, "status");
  if (status == nullptr || !status->is_string()) return radur::plain_error(400, kMissingStatus);
  const std::string wanted = status->get<std::string>();
  if (wanted != "pending" && wanted != "cancelled") {
    return radur::plain_error(400,
                              fmt::format("Invalid status '{}': only 'pending' and 'cancelled' are allowed", wanted));
  }
  auto board = radur::kernel_handle_of(state);
  if (!board) return std::move(board.error());
  const std::string id = id_of(request);
  auto applied = (*board)->task_update_status(id, wanted);
  if (!applied) return kernel_failure(applied.error());
  if (!*applied) return not_applied(**board, id, translator, "api-error-task-transition-not-allowed");
  Json answer = Json::object();
  answer["id"] = id;
  answer["status"] = wanted;
  return json_response(answer);
}

HttpResponse task_queue_delete(const AppState& state, const HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  auto board = radur::kernel_handle_of(state);
  if (!board) return std::move(board.error());
  auto deleted = (*board)->task_delete(id_of(request));
  if (!deleted) return kernel_failure(deleted.error());
  if (!*deleted) return not_found(translator);
  HttpResponse response;
  response.status = 204;
  return response;
}

HttpResponse task_queue_retry(const AppState& state, const HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  auto board = radur::kernel_handle_of(state);
  if (!board) return std::move(board.error());
  const std::string id = id_of(request);
  auto applied = (*board)->task_retry(id);
  if (!applied) return kernel_failure(applied.error());
  if (!*applied) return not_applied(**board, id, translator, "api-error-task-not-retryable");
  Json answer = Json::object();
  answer["status"] = "retried";
  answer["id"] = id;
  return json_response(answer);
}

HttpResponse queue_status(const AppState& state, const HttpRequest&) {
  const auto& system = state.kernel->ports().system;
  if (!system) return to_response(ApiErrorResponse::make(503, "service_unavailable", std::string(kServiceUnavailable)));
  Json lanes = Json::array();
  for (const auto& lane : system->command_lanes()) {
    Json entry = Json::object();
    entry["lane"] = lane.lane;
    entry["active"] = lane.active;
    entry["capacity"] = lane.capacity;
    lanes.push_back(std::move(entry));
  }
  const auto config = state.kernel->config_ref();
  const auto& queue = config->queue;
  Json concurrency = Json::object();
  concurrency["main_lane"] = queue.concurrency.main_lane;
  concurrency["cron_lane"] = queue.concurrency.cron_lane;
  concurrency["subagent_lane"] = queue.concurrency.subagent_lane;
  concurrency["trigger_lane"] = queue.concurrency.trigger_lane;
  concurrency["default_per_radur"] = queue.concurrency.default_per_radur;
  Json limits = Json::object();
  limits["max_depth_per_radur"] = queue.max_depth_per_radur;
  limits["max_depth_global"] = queue.max_depth_global;
  limits["task_ttl_secs"] = queue.task_ttl_secs;
  limits["concurrency"] = std::move(concurrency);
  Json answer = Json::object();
  answer["lanes"] = std::move(lanes);
  answer["config"] = std::move(limits);
  return json_response(answer);
}

void register_task_queue_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  const auto add = [&](std::string_view path, Method method, StateHandler handler) {
    add_state_handler(table, state, path, method, handler);
  };
  add("/tasks", Method::Get, task_queue_list_root);
  add("/tasks", Method::Post, task_queue_post_root);
  add("/tasks/status", Method::Get, task_queue_status);
  add("/tasks/list", Method::Get, task_queue_list);
  add("/tasks/{id}", Method::Get, task_queue_get);
  add("/tasks/{id}", Method::Patch, task_queue_patch);
  add("/tasks/{id}", Method::Delete, task_queue_delete);
  add("/tasks/{id}/retry", Method::Post, task_queue_retry);
  add("/queue/status", Method::Get, queue_status);
}

}  // namespace corvexa::api::routes::tasks
