#pragma once

// Extensions: the MCP catalogue's templates seen with their installed state
// (a configured server whose `template_id` is the template's id).
//   GET  "/extensions"            every template with its status word
//   GET  "/extensions/{name}"     one, with its required settings and health
//   POST "/extensions/install"    {"name"}: installs the template without
//        credentials into config.toml, reloads and connects
//   POST "/extensions/uninstall"  {"name"}: removes the server made from the
//        template (or named so), reloads and disconnects
// Both changes are refused while the deployment manages the configuration.

#include <memory>

#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::system {

void register_extension_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::system
