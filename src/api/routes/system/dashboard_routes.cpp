/*
 * Answers browser requests for the dashboard's shell, its assets and a few fixed files. Shell and
 * asset requests look a name up through resolve_dashboard_file, given a compiled tree and the home
 * directory, and the handler wraps the bytes it gets in a response with its own cache rule. An
 * asset path is decoded, checked and looked up in that order, and is weighed as a client-side
 * route only when no file was found. The fixed files take another path: a table row gives their
 * headers and a separate compiled tree their bytes.
 */
#include "api/routes/system/dashboard_routes.h"

#include <algorithm>
#include <array>
#include <string>

#include "api/dashboard/dashboard_files.h"
#include "api/server/api_files.h"
#include "core/version.h"

namespace corvexa::api::routes::system {

namespace {

using dashboard::resolve_dashboard_file;

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kPlainText = "text/plain; charset=utf-8";
// The browser may reuse the shell for 300 seconds, five minutes, and must then ask again, so a new
// shell is picked up soon.
constexpr std::string_view kShellCache = "public, max-age=300, must-revalidate";
// 86400 seconds is one day. A file replaced under the same name can stay hidden behind browser
// caches for that long.
constexpr std::string_view kImmutableCache = "public, max-age=86400, immutable";
constexpr std::string_view kPackCache = "public, max-age=3600";
constexpr std::string_view kShell = "index.html";

// The first path segments of the application's client-side routes: a missing
// file under one of them is a page of the application, answered with the
// shell.
constexpr std::array<std::string_view, 38> kRouteRoots = {
    "a2a",      "radur-types", "agents",  "analytics", "approvals", "audit",     "canvas",   "channels",
    "chat",     "comms",       "config",  "connect",   "goals",     "groups",    "hands",    "knowledge",
    "logs",     "mcp-servers", "media",   "memory",    "models",    "network",   "overview", "plugins",
    "prompts",  "providers",   "rchat",   "runtime",   "scheduler", "sessions",  "settings", "skills",
    "tasks",    "telemetry",   "terminal", "users",    "wizard",    "workflows",
};

// The fixed files: name in the compiled fixed tree, Content-Type, cache.
struct FixedFile {
  // The views point at string literals, which live as long as the program; the route handlers rely
  // on that when they keep a copy of the name.
  std::string_view name;
  std::string_view content_type;
  std::string_view cache;
};
constexpr std::array<FixedFile, 4> kFixedFiles = {{
    {"favicon.ico", "image/x-icon", kImmutableCache},
    {"logo.png", "image/png", kImmutableCache},
    {"locales/en.json", "application/json; charset=utf-8", kPackCache},
    {"locales/ru.json", "application/json; charset=utf-8", kPackCache},
}};

// Shown while a build without a compiled shell waits for one on disk; the
// browser asks again every 3 seconds.
constexpr std::string_view kDownloadingPage =
    "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
    "<meta http-equiv=\"refresh\" content=\"3\"><title>Radur Ostrel</title><style>"
    "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;background:#f8f9fa;"
    "color:#333;font-family:system-ui,-apple-system,\"Segoe UI\",Roboto,sans-serif}"
    ".box{text-align:center}.spin{width:32px;height:32px;margin:0 auto 16px;box-sizing:border-box;"
    "border:3px solid #e0e0e0;border-top-color:#666;border-radius:50%;animation:turn .8s linear infinite}"
    "@keyframes turn{to{transform:rotate(360deg)}}</style></head>"
    "<body><div class=\"box\"><div class=\"spin\"></div><p>Downloading dashboard assets\u2026</p></div></body></html>\n";

// Shown when the last attempt to supply the dashboard left its error marker.
constexpr std::string_view kUnavailablePage =
    "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>Radur Ostrel</title><style>"
    "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;background:#f8f9fa;"
    "color:#333;font-family:system-ui,-apple-system,\"Segoe UI\",Roboto,sans-serif}"
    ".box{max-width:520px;padding:24px;text-align:center}</style></head>"
    "<body><div class=\"box\"><h1>Dashboard assets unavailable</h1>"
    "<p>Radur Ostrel could not load the dashboard assets from disk, and the runtime download did not complete.</p>"
    "<p>Restart the app after network access is available, or build the desktop app with embedded dashboard "
    "assets.</p></div></body></html>\n";

HttpResponse plain(unsigned status, std::string_view text) { return make_response(status, std::string(text), kPlainText); }

HttpResponse not_found() { return plain(404, "asset not found"); }

// Picks the page by whether the error marker exists in the home directory. Both pages go out with
// status 200.
HttpResponse placeholder(const std::filesystem::path& home) {
  std::error_code error;
  // The error_code overload keeps a file system failure from throwing; such a failure counts as no
  // marker and shows the downloading page.
  const bool failed = std::filesystem::exists(dashboard::dashboard_sync_error_path(home), error);
  HttpResponse page = make_response(200, std::string(failed ? kUnavailablePage : kDownloadingPage), kHtml);
  // The browser has to check back before reusing the page, so a placeholder does not outlive the
  // arrival of the real shell.
  page.headers.set("cache-control", "no-cache");
  return page;
}

// Without a slash, find gives npos and the whole path is the segment: "agents/7" and "agents" both
// give "agents".
std::string_view first_segment(std::string_view path) { return path.substr(0, path.find('/')); }

// A path ending in a slash has an empty last segment: "agents/" gives "", which react_asset allows
// for.
std::string_view last_segment(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

HttpResponse webchat_page(const DashboardSource& source) {
  auto shell = resolve_dashboard_file(source.tree, source.home, kShell);
  if (!shell) return placeholder(source.home);
  HttpResponse response = make_response(200, std::move(*shell), kHtml);
  // The quotes belong to the ETag syntax. The tag is built from the release version, so a new
  // release changes it.
  response.headers.set("etag", "\"corvexa-" + std::string(core::kReleaseVersion) + "\"");
  response.headers.set("cache-control", kShellCache);
  return response;
}

HttpResponse react_asset(const DashboardSource& source, std::string_view raw_path) {
  // Decoding comes before the check, so the check sees the name that is looked up: "%2e%2e/x" is
  // judged as "../x".
  const std::string path = percent_decode(raw_path);
  if (!dashboard::is_valid_asset_path(path)) return plain(400, "invalid asset path");
  if (auto file = resolve_dashboard_file(source.tree, source.home, path)) {
    HttpResponse response = make_response(200, std::move(*file), dashboard::content_type_for(path));
    response.headers.set("cache-control", kImmutableCache);
    return response;
  }
  // A missing file is never answered with the shell; a client-side route is.
  const std::string_view last = last_segment(path);
  // A dot in the last segment marks a request for a file. "agents/logo.png" stops here with 404
  // although "agents" is a route root, so a script or image tag never receives HTML; "agents/7"
  // and "agents/" go on to the root test.
  if (!last.empty() && last.find('.') != std::string_view::npos) return not_found();
  // Only the first segment decides: "agents/7/edit" gets the shell, "other/7" gets 404. A new
  // client-side page needs its root in the table, or reloading it in the browser fails.
  if (std::find(kRouteRoots.begin(), kRouteRoots.end(), first_segment(path)) == kRouteRoots.end()) {
    return not_found();
  }
  // Unlike webchat_page, a missing shell is a 404 here and not the placeholder, and the answer
  // sets neither an ETag nor a cache rule.
  auto shell = resolve_dashboard_file(source.tree, source.home, kShell);
  if (!shell) return not_found();
  return make_response(200, std::move(*shell), kHtml);
}

HttpResponse fixed_file(std::string_view name) {
  const auto row = std::find_if(kFixedFiles.begin(), kFixedFiles.end(),
                                [&](const FixedFile& file) { return file.name == name; });
  // The compiled tree is asked only for names that have a row. An unknown name leaves `bytes`
  // empty and returns below, so `row` is dereferenced only when it points at a real entry.
  const auto bytes = row == kFixedFiles.end() ? std::nullopt : dashboard::embedded_fixed_files().find(name);
  if (!bytes) return not_found();
  HttpResponse response = make_response(200, std::string(*bytes), row->content_type);
  response.headers.set("cache-control", row->cache);
  return response;
}

// Every handler that needs the state holds its own shared pointer, so the state lives at least as
// long as the table's handlers.
void register_dashboard_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  const auto shell = [state](HttpRequest&) {
    // DashboardSource only borrows the path, so a local of the handler keeps it alive until the
    // page is built.
    const std::filesystem::path home = state->kernel->home_dir();
    return webchat_page({dashboard::embedded_dashboard_tree(), home});
  };
  for (const char* path : {"/", "/dashboard", "/dashboard/"}) table.add(path, Method::Get, shell);
  table.add("/dashboard/{*path}", Method::Get, [state](HttpRequest& request) {
    const std::filesystem::path home = state->kernel->home_dir();
    return react_asset({dashboard::embedded_dashboard_tree(), home}, request.param("path").value_or(""));
  });
  // One route for each row, the name behind a slash: "locales/en.json" becomes "/locales/en.json".
  // A new row needs no other change here, but its bytes must be in the compiled fixed tree or the
  // route answers 404.
  for (const FixedFile& file : kFixedFiles) {
    table.add("/" + std::string(file.name), Method::Get, [name = file.name](HttpRequest&) { return fixed_file(name); });
  }
}

}  // namespace corvexa::api::routes::system
