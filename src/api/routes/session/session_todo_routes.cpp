#include "api/routes/session/session_todo_routes.h"

#include <optional>
#include <string>
#include <utility>

#include "api/http/json_body.h"
#include "api/routes/radur/radur_helpers.h"
#include "api/routes/session/session_target.h"
#include "core/serde/serde.h"
#include "core/uuid.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/session_todo_port.h"
#include "types/l10n/error_translator.h"

namespace corvexa::api::routes::session {

namespace {

using types::l10n::ErrorTranslator;

// Texts these routes answer in English whatever the request language.
constexpr std::string_view kInvalidTodoId = "Invalid todo ID";
constexpr std::string_view kMissingText = "Missing required field: text";
constexpr std::string_view kInvalidStatus = "Invalid todo status";
constexpr std::string_view kTodoNotFound = "Todo not found";

// The status is worked out first because the body text is chosen from the status as well as from
// the error.
HttpResponse kernel_failure(const kernel::KernelError& error, const ErrorTranslator& translator) {
  const std::uint16_t status = radur::kernel_err_to_status(error);
  return radur::plain_error(status, radur::kernel_err_body(status, error, translator));
}

// The checked agent and session with the kernel's to-do port.
struct TodoTarget {
  SessionTarget at;
  kernel::SessionTodoPort* todos = nullptr;
};

// Runs the shared agent and session checks, then looks for the port, so a bad id or a hidden agent
// is answered before a kernel without a to-do port is.
std::expected<TodoTarget, HttpResponse> todo_target(const AppState& state, const HttpRequest& request,
                                                    const ErrorTranslator& translator) {
  auto at = visible_session_target(state, request, translator, translator.t_args("api-error-session-invalid-id"));
  if (!at) return std::unexpected(std::move(at.error()));
  // Taken while `at` is still whole; the return below moves its contents out.
  kernel::SessionTodoPort* todos = at->target.ports->session_todos.get();
  if (todos == nullptr) return std::unexpected(radur::kernel_unavailable());
  return TodoTarget{std::move(*at), todos};
}

// The item id as the path gave it, once it reads as a UUID: the kernel
// compares it with the stored ids character for character.
std::optional<std::string_view> todo_id_param(const HttpRequest& request) {
  const std::string_view text = request.param("todo_id").value_or("");
  // The parse is only a format check and its result is dropped. Returning a re-printed UUID could
  // change the letter case and miss the stored item. The returned view points into the request's
  // text, so it must not outlive the request.
  if (!core::Uuid::parse(text)) return std::nullopt;
  return text;
}

// The string member `key` of a JSON object body, or none.
std::optional<std::string> string_member(const Json& body, std::string_view key) {
  // A body that is no object, an absent key and a value of another type all give none, so {"text":
  // 5} is answered like {}. An empty string does count as present and is passed on.
  if (!body.is_object()) return std::nullopt;
  const auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

HttpResponse item_answer(const types::SessionTodo& item) {
  return make_response(200, core::serde::to_json(item), "application/json");
}

}  // namespace

HttpResponse list_session_todos(const AppState& state, const HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  auto target = todo_target(state, request, translator);
  if (!target) return std::move(target.error());
  auto items = target->todos->list_session_todos(target->at.target.id, target->at.session);
  if (!items) return kernel_failure(items.error(), translator);
  Json list = Json::array();
  for (const auto& item : *items) list.push_back(core::serde::to_json_value(item));
  Json body = Json::object();
  body["todos"] = std::move(list);
  return json_response(body);
}

// Checks only that `text` is a string before handing it to the port; a text the kernel refuses
// comes back through kernel_failure.
HttpResponse create_session_todo(const AppState& state, const HttpRequest& request) {
  auto body = read_json_tree(request);
  if (!body) return std::move(body.error());
  const ErrorTranslator translator(request.language);
  auto target = todo_target(state, request, translator);
  if (!target) return std::move(target.error());
  const auto text = string_member(*body, "text");
  if (!text) return radur::plain_error(400, kMissingText);
  auto item = target->todos->create_session_todo(target->at.target.id, target->at.session, *text);
  if (!item) return kernel_failure(item.error(), translator);
  return item_answer(*item);
}

// Checks the item id before the status, so a request with both wrong is told about the id.
HttpResponse set_session_todo_status(const AppState& state, const HttpRequest& request) {
  auto body = read_json_tree(request);
  if (!body) return std::move(body.error());
  const ErrorTranslator translator(request.language);
  auto target = todo_target(state, request, translator);
  if (!target) return std::move(target.error());
  const auto todo_id = todo_id_param(request);
  if (!todo_id) return radur::plain_error(400, kInvalidTodoId);
  const auto status_text = string_member(*body, "status");
  // A missing status, one that is not a string and an unknown name all end as none here and share
  // one 400.
  const auto status = status_text ? core::serde::from_name<types::TodoStatus>(*status_text) : std::nullopt;
  if (!status) return radur::plain_error(400, kInvalidStatus);
  auto item = target->todos->set_session_todo_status(target->at.target.id, target->at.session, *todo_id, *status);
  if (!item) return kernel_failure(item.error(), translator);
  // The result has two layers: the outer one fails when the kernel does, the inner one is empty
  // when no item was changed. Both must be tested before the double dereference below.
  if (!*item) return radur::plain_error(404, kTodoNotFound);
  return item_answer(**item);
}

HttpResponse delete_session_todo(const AppState& state, const HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  auto target = todo_target(state, request, translator);
  if (!target) return std::move(target.error());
  const auto todo_id = todo_id_param(request);
  if (!todo_id) return radur::plain_error(400, kInvalidTodoId);
  auto deleted = target->todos->delete_session_todo(target->at.target.id, target->at.session, *todo_id);
  if (!deleted) return kernel_failure(deleted.error(), translator);
  // The call itself succeeded but removed nothing, so deleting the same item a second time answers
  // 404 and not 204.
  if (!*deleted) return radur::plain_error(404, kTodoNotFound);
  HttpResponse response;
  response.status = 204;
  return response;
}

// Binds two methods to each of the two paths; the lambda passes the shared state along with every
// handler.
void register_session_todo_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  const auto add = [&](std::string_view path, Method method, StateHandler handler) {
    add_state_handler(table, state, path, method, handler);
  };
  constexpr std::string_view kList = "/agents/{id}/sessions/{session_id}/todos";
  constexpr std::string_view kItem = "/agents/{id}/sessions/{session_id}/todos/{todo_id}";
  add(kList, Method::Get, list_session_todos);
  add(kList, Method::Post, create_session_todo);
  add(kItem, Method::Patch, set_session_todo_status);
  add(kItem, Method::Delete, delete_session_todo);
}

}  // namespace corvexa::api::routes::session
