#pragma once

// The dashboard's routes outside "/api": the application shell at "/",
// "/dashboard" and "/dashboard/", any file of the application (or the shell
// for a client-side route) under "/dashboard/{*path}", and the fixed icon,
// logo and text packs. The handlers keep no state; see
// api/dashboard/dashboard_files.h for where the files come from.

#include <filesystem>
#include <memory>
#include <string_view>

#include "api/dashboard/embedded_tree.h"
#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::system {

// The files a handler serves: a compiled tree and the home directory whose
// "dashboard" folder supplies what the tree lacks. Both borrowed.
struct DashboardSource {
  const dashboard::EmbeddedTree& tree;
  const std::filesystem::path& home;
};

// GET "/", "/dashboard", "/dashboard/": the shell with its ETag and a short
// revalidated cache; a placeholder page when no source has a shell.
HttpResponse webchat_page(const DashboardSource& source);

// GET "/dashboard/{*path}", `raw_path` as captured (still percent-encoded):
// the file with a day's immutable cache, the shell (uncached) for a client-side
// route, 400 for a path that could leave the folder, 404 otherwise.
HttpResponse react_asset(const DashboardSource& source, std::string_view raw_path);

// A fixed file compiled into the program ("favicon.ico", "logo.png",
// "locales/en.json", "locales/ru.json") with its route's headers.
HttpResponse fixed_file(std::string_view name);

void register_dashboard_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::system
