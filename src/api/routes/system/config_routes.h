#pragma once

// The configuration routes: the masked read (GET "/config"), the schema with
// the settings editor's overlays (GET "/config/schema"), the single-key write
// (POST "/config/set") and the download of config.toml (GET
// "/config/export"). Handlers keep no state between requests; writes are
// serialised by AppState::config_write_lock.

#include <memory>
#include <string_view>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"
#include "core/json.h"
#include "core/serde/value.h"

namespace corvexa::api::routes::system {

// A JSON value as the TOML editor writes it: a null inside an array or an
// object is "", integers above the signed 64-bit range are floating-point
// numbers, objects are inline tables in the order their members arrived.
core::serde::Value json_to_toml_edit_value(const Json& value);

// The schema document: the generated JSON Schema of the configuration, then
// "x-sections", "x-ui-options", "x-aux-tasks" and "x-non-writable".
Json config_schema_document(std::vector<std::string> providers, std::vector<Json> models);

// Blocking: reads and writes config.toml and reloads the kernel.
HttpResponse config_set(const AppState& state, const HttpRequest& request);

void register_config_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::system
