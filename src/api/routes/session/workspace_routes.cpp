#include "api/routes/session/workspace_routes.h"

#include <string>
#include <utility>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/routes/radur/radur_helpers.h"
#include "core/log.h"
#include "core/serde/serde.h"
#include "memory/workspace_edit.h"
#include "types/identity/workspace_name.h"

namespace corvexa::api::routes::session {

namespace {

using types::CorvexaError;

HttpResponse refusal(ApiErrorResponse error) { return to_response(std::move(error)); }

// Not-found and input refusals keep their text; anything else is logged and
// answered without its detail.
HttpResponse workspace_error(const CorvexaError& error) {
  if (error.kind() == CorvexaError::Kind::ResourceNotFound) {
    return refusal(ApiErrorResponse::not_found("Workspace not found"));
  }
  if (error.kind() == CorvexaError::Kind::InvalidInput) return refusal(ApiErrorResponse::bad_request(error.text()));
  core::log::event(core::log::Level::Error, "workspace operation failed: " + error.display());
  return refusal(ApiErrorResponse::internal("Internal server error"));
}

// The body's "name" when it is a string; anything else is checked as blank.
std::string name_text(const Json& body) {
  if (body.is_object() && body.contains("name") && body["name"].is_string()) return body["name"].get<std::string>();
  return {};
}

}  // namespace

HttpResponse create_workspace(const AppState& state, const HttpRequest& request) {
  auto body = read_json_tree(request);
  if (!body) return std::move(body.error());
  auto radur = types::RadurId::parse(request.param("id").value_or(""));
  if (!radur) return refusal(ApiErrorResponse::bad_request("Invalid agent id"));
  auto name = types::WorkspaceName::create(name_text(*body));
  if (!name) return workspace_error(name.error());
  const auto pool = state.kernel->connection_pool();
  if (!pool) return workspace_error(CorvexaError::memory_msg("no memory substrate"));
  auto created = memory::create_workspace(*pool, *radur, name->str());
  if (!created) return workspace_error(created.error());
  return json_response(serde::to_json_value(*created));
}

HttpResponse list_workspaces(const AppState& state, const HttpRequest& request) {
  auto radur = types::RadurId::parse(request.param("id").value_or(""));
  if (!radur) return refusal(ApiErrorResponse::bad_request("Invalid agent id"));
  const auto pool = state.kernel->connection_pool();
  if (!pool) return workspace_error(CorvexaError::memory_msg("no memory substrate"));
  auto listed = memory::list_workspaces(*pool, *radur);
  if (!listed) return workspace_error(listed.error());
  Json list = Json::array();
  for (const auto& w : *listed) list.push_back(serde::to_json_value(w));
  return json_response(Json{{"workspaces", std::move(list)}});
}

HttpResponse rename_workspace(const AppState& state, const HttpRequest& request) {
  auto body = read_json_tree(request);
  if (!body) return std::move(body.error());
  auto radur = types::RadurId::parse(request.param("id").value_or(""));
  if (!radur) return refusal(ApiErrorResponse::bad_request("Invalid agent id"));
  const std::string wid(request.param("wid").value_or(""));
  auto id = core::Uuid::parse(wid);
  if (!id) return refusal(ApiErrorResponse::bad_request("Invalid workspace id"));
  auto name = types::WorkspaceName::create(name_text(*body));
  if (!name) return workspace_error(name.error());
  const auto pool = state.kernel->connection_pool();
  if (!pool) return workspace_error(CorvexaError::memory_msg("no memory substrate"));
  auto renamed = memory::rename_workspace(*pool, *radur, *id, name->str());
  if (!renamed) return workspace_error(renamed.error());
  if (!*renamed) return workspace_error(CorvexaError::resource_not_found("workspace", wid));
  return json_response(serde::to_json_value(**renamed));
}

HttpResponse delete_workspace(const AppState& state, const HttpRequest& request) {
  auto radur = types::RadurId::parse(request.param("id").value_or(""));
  if (!radur) return refusal(ApiErrorResponse::bad_request("Invalid agent id"));
  const std::string wid(request.param("wid").value_or(""));
  auto id = core::Uuid::parse(wid);
  if (!id) return refusal(ApiErrorResponse::bad_request("Invalid workspace id"));
  const auto pool = state.kernel->connection_pool();
  if (!pool) return workspace_error(CorvexaError::memory_msg("no memory substrate"));
  auto found = memory::find_workspace(*pool, *radur, *id);
  if (!found) return workspace_error(found.error());
  if (!*found) return workspace_error(CorvexaError::resource_not_found("workspace", wid));
  if ((*found)->is_default) return workspace_error(CorvexaError::invalid_input("cannot delete the default workspace"));
  auto moved = memory::delete_workspace_reassigning(*pool, *radur, *id);
  if (!moved) return workspace_error(moved.error());
  return json_response(Json{{"status", "deleted"}, {"workspace_id", wid}, {"reassigned_session_count", *moved}});
}

HttpResponse set_session_workspace(const AppState& state, const HttpRequest& request) {
  auto body = read_json_tree(request);
  if (!body) return std::move(body.error());
  const types::l10n::ErrorTranslator translator(request.language);
  const std::string id_text(request.param("id").value_or(""));
  auto session = types::SessionId::parse(id_text);
  if (!session) {
    return refusal(ApiErrorResponse::bad_request(translator.t_args("api-error-session-invalid-id")));
  }
  // Anything but a string "workspace_id" (null included) puts the session
  // back on its agent's default workspace.
  std::optional<core::Uuid> workspace;
  if (body->is_object() && body->contains("workspace_id") && (*body)["workspace_id"].is_string()) {
    auto parsed = core::Uuid::parse((*body)["workspace_id"].get<std::string>());
    if (!parsed) return radur::generic_error(400, "workspace_id must be a valid UUID", translator);
    workspace = *parsed;
  }
  const auto pool = state.kernel->connection_pool();
  if (!pool) return workspace_error(CorvexaError::memory_msg("no memory substrate"));
  if (auto moved = memory::set_session_workspace(*pool, *session, workspace); !moved) {
    if (moved.error().kind() == CorvexaError::Kind::SessionNotFound) {
      return refusal(ApiErrorResponse::not_found("Session not found"));
    }
    core::log::event(core::log::Level::Error, "set session workspace failed: " + moved.error().display());
    return refusal(ApiErrorResponse::internal("Internal server error"));
  }
  Json answer = Json::object();
  answer["status"] = "updated";
  answer["session_id"] = id_text;
  answer["workspace_id"] = workspace ? Json(workspace->to_string()) : Json();
  return json_response(answer);
}

void register_workspace_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  table.add("/agents/{id}/workspaces", Method::Get,
            [state](HttpRequest& request) { return list_workspaces(*state, request); });
  table.add("/agents/{id}/workspaces/{wid}", Method::Patch,
            [state](HttpRequest& request) { return rename_workspace(*state, request); });
  table.add("/agents/{id}/workspaces", Method::Post,
            [state](HttpRequest& request) { return create_workspace(*state, request); });
  table.add("/agents/{id}/workspaces/{wid}", Method::Delete,
            [state](HttpRequest& request) { return delete_workspace(*state, request); });
  table.add("/sessions/{id}/workspace", Method::Put,
            [state](HttpRequest& request) { return set_session_workspace(*state, request); });
}

}  // namespace corvexa::api::routes::session
