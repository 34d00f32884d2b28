/*
 * Reads, replaces and removes the overrides stored for one model. The handlers share two steps:
 * overrides_of fetches the kernel's store or a ready error response, and model_key takes the key
 * from the path. GET and PUT both end in overrides_answer, so they report a record in the same
 * form. Locking and saving are left to the store.
 */
#include "api/routes/radur/model_override_routes.h"

#include <string>
#include <utility>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/routes/radur/radur_helpers.h"
#include "api/server/api_files.h"
#include "core/json.h"
#include "core/serde/serde.h"
#include "kernel/api/catalogue_port.h"
#include "kernel/api/kernel_ports.h"
#include "runtime/catalog/model_overrides_store.h"
#include "types/model/model_overrides.h"

namespace corvexa::api::routes::radur {

namespace {

// The overrides store of the kernel, else the 503 answer.
std::expected<std::shared_ptr<runtime::catalog::ModelOverridesStore>, HttpResponse> overrides_of(const AppState& state) {
  const auto& catalogue = ports_of(state).catalogue;
  if (!catalogue) return std::unexpected(kernel_unavailable());
  return catalogue->model_overrides();
}

// Decoded here so that "provider%3Amodel" and "provider:model" address the same entry. A missing
// parameter gives an empty key.
std::string model_key(const HttpRequest& request) { return percent_decode(request.param("id").value_or("")); }

HttpResponse overrides_answer(const std::optional<types::ModelOverrides>& stored) {
  // A key with no record answers {} with a normal status, not 404, so a client can read it without
  // a special case.
  const Json body = stored ? serde::to_json_value(*stored) : Json::object();
  return json_response(body);
}

}  // namespace

HttpResponse get_model_overrides(const AppState& state, HttpRequest& request) {
  auto store = overrides_of(state);
  if (!store) return std::move(store.error());
  return overrides_answer((*store)->get(model_key(request)));
}

HttpResponse set_model_overrides(const AppState& state, HttpRequest& request) {
  // The body is parsed first, so a bad one is answered before the store is fetched.
  auto body = read_json_body<types::ModelOverrides>(request);
  if (!body) return std::move(body.error());
  auto store = overrides_of(state);
  if (!store) return std::move(store.error());
  // The store saves the newest map under its own lock and puts the entry
  // back (with the warning) when the file cannot be written.
  auto stored = (*store)->set(model_key(request), std::move(*body));
  if (!stored) return to_response(internal_scrub(stored.error()));
  // Answers what the store returned, not the request body: when the store holds no record after
  // the call, the client sees {}.
  return overrides_answer(*stored);
}

HttpResponse delete_model_overrides(const AppState& state, HttpRequest& request) {
  auto store = overrides_of(state);
  if (!store) return std::move(store.error());
  // Only a failure is looked at; any successful result leads to the 204 below.
  if (auto removed = (*store)->remove(model_key(request)); !removed) {
    return to_response(internal_scrub(removed.error()));
  }
  HttpResponse response;
  response.status = 204;
  return response;
}

void register_model_override_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  // The starred parameter spans several path segments, so a key containing slashes, such as
  // "a/b:c", still matches.
  table.add("/models/overrides/{*id}", Method::Get,
            [state](HttpRequest& request) { return get_model_overrides(*state, request); });
  table.add("/models/overrides/{*id}", Method::Put,
            [state](HttpRequest& request) { return set_model_overrides(*state, request); });
  table.add("/models/overrides/{*id}", Method::Delete,
            [state](HttpRequest& request) { return delete_model_overrides(*state, request); });
}

}  // namespace corvexa::api::routes::radur
