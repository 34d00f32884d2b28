/*
 * Answers two GET requests from the registry schema found under the home directory: one returns
 * the whole schema, the other a single content type picked by name. Both load the schema afresh
 * and answer 404 when there is none, so a changed schema shows on the next request.
 */
#include "api/routes/system/registry_schema_routes.h"

#include <fmt/format.h>

#include <string>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/server/api_files.h"
#include "types/manifest/registry/registry_schema.h"

namespace corvexa::api::routes::system {

namespace {

constexpr std::string_view kNoSchemaListing = "Registry schema not found or not yet in machine-parseable format";
constexpr std::string_view kNoSchema = "Registry schema not found";

HttpResponse not_found(std::string message) { return to_response(ApiErrorResponse::not_found(std::move(message))); }

}  // namespace

HttpResponse get_registry_schema(const AppState& state, const HttpRequest&) {
  const auto schema = types::load_registry_schema(state.kernel->home_dir());
  if (!schema) return not_found(std::string(kNoSchemaListing));
  return json_response(types::registry_schema_json(*schema));
}

// There are two different 404 answers here: one when no schema could be loaded, and one that
// repeats the decoded name when the schema lacks that type.
HttpResponse get_registry_content_type_schema(const AppState& state, const HttpRequest& request) {
  const auto schema = types::load_registry_schema(state.kernel->home_dir());
  if (!schema) return not_found(std::string(kNoSchema));
  // The path segment is percent-decoded before the lookup, so "a%20b" is looked up as "a b".
  const std::string name = percent_decode(request.param("content_type").value_or(""));
  const auto found = schema->content_types.find(name);
  if (found == schema->content_types.end()) {
    return not_found(fmt::format("Content type '{}' not found in registry schema", name));
  }
  return json_response(types::content_type_json(found->second));
}

// The handlers share ownership of the state, which keeps it alive while they are registered.
void register_registry_schema_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  table.add("/registry/schema", Method::Get,
            [state](HttpRequest& request) { return get_registry_schema(*state, request); });
  table.add("/registry/schema/{content_type}", Method::Get,
            [state](HttpRequest& request) { return get_registry_content_type_schema(*state, request); });
}

}  // namespace corvexa::api::routes::system
