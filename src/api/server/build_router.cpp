/*
 * Turns the configuration into one route tree and one ordered middleware stack, then answers
 * requests through them. build_router runs once: it assembles the state, mounts the API table
 * under two prefixes, adds the root routes and passes everything to ApiRouter. At request time the
 * route is matched by path and stored in the request, the stack runs, and dispatch, as the
 * innermost step, applies the limits and calls the handler. dispatch does no matching of its own,
 * so a request has to go through handle. Lanes and body rules are settled at registration, so
 * serving a request reads them from the matched entry.
 */
#include "api/server/build_router.h"

#include <algorithm>

#include "api/auth/auth_middleware.h"
#include "api/http/error_body.h"
#include "api/middleware/compression.h"
#include "api/middleware/cors.h"
#include "api/middleware/cross_site.h"
#include "api/middleware/headers.h"
#include "api/middleware/host_guard.h"
#include "api/middleware/request_guards.h"
#include "api/middleware/rate_limit.h"
#include "api/middleware/request_logging.h"
#include "api/oauth/oidc_middleware.h"
#include "api/routes/handler_table.h"
#include "api/routes/auth/security_routes.h"
#include "api/server/api_route_table.h"
#include "core/log.h"

namespace corvexa::api {

namespace {

// Per-route body-reader limits of the API table.
constexpr std::size_t kAvatarReaderLimit = 2162688;    // 2 MiB + 64 KiB
constexpr std::size_t kDocumentReaderLimit = 4259840;  // 4 MiB + 64 KiB
constexpr std::string_view kChannelsPrefix = "/channels";

// The API routes whose body rule is not BodyRule::Json: the owner's stop
// switch wants a JSON body even though it reads none (a page's form post
// sends none), and the raw-byte routes take bytes only with a type a page
// cannot send unasked.
struct BodyRuleRow {
  Method method;
  std::string_view path;
  BodyRule rule;
};
// A row takes effect when its method and path text equal a row of the API table, parameter names
// included: "/agents/{agent}/avatar" would match nothing here and the route would silently keep
// BodyRule::Json. Root routes do not consult this table; their rule comes from the base entry
// given in build_router.
constexpr BodyRuleRow kBodyRules[] = {
    {Method::Post, "/shutdown", BodyRule::JsonRequired},
    {Method::Post, "/agents/{id}/avatar", BodyRule::Raw},
    {Method::Post, "/users/{name}/avatar", BodyRule::Raw},
    {Method::Put, "/knowledge/{name}/documents/{filename}", BodyRule::Raw},
    {Method::Post, "/media/transcribe", BodyRule::Raw},
    {Method::Put, "/templates/{name}/toml", BodyRule::Raw},
    {Method::Post, "/templates/{name}/toml", BodyRule::Raw},
};

// The routes whose handlers wait on outside work for as long as it takes (a
// turn, a spawn, a model call, a run): they run on the handler pool's
// Waiting lane, so they never hold the threads that every other route
// needs. A route joins by a row here; every other route runs on the Quick
// lane. Paths are written as in the API table (below "/api") or, for the
// root routes, in full.
struct WaitingRouteRow {
  Method method;
  std::string_view path;
};
// The comparison is on the template text, not on a request's path. The row for "/hooks/radur"
// therefore covers both the API table's route and the root route of the same spelling.
constexpr WaitingRouteRow kWaitingRoutes[] = {
    {Method::Post, "/agents"},
    {Method::Post, "/agents/spawn-ephemeral"},
    {Method::Post, "/agents/{id}/message"},
    {Method::Post, "/agents/{id}/message/stream"},
    {Method::Get, "/agents/{id}/message/stream"},
    {Method::Post, "/agents/{id}/session/compact"},
    {Method::Post, "/agents/{id}/clone"},
    {Method::Post, "/templates/{name}/promote"},
    {Method::Post, "/hands/instances/{id}/message"},
    {Method::Post, "/workflows/{id}/run"},
    {Method::Post, "/schedules/{id}/run"},
    {Method::Post, "/workflows/runs/{run_id}/rerun"},
    {Method::Post, "/migrate"},
    {Method::Post, "/hooks/radur"},
    {Method::Post, "/v1/chat/completions"},
    {Method::Post, "/mcp"},
    {Method::Post, "/media/image"},
    {Method::Post, "/media/speech"},
    {Method::Post, "/media/music"},
    {Method::Post, "/media/video"},
    {Method::Get, "/media/video/{task_id}"},
    {Method::Post, "/media/transcribe"},
};

// The method counts as much as the path: POST "/agents" is Waiting, while GET "/agents" has no row
// and falls through to Quick. The linear scan costs nothing per request, because it runs while
// routes are being registered.
HandlerLane lane_of_route(std::string_view path, Method method) {
  for (const WaitingRouteRow& row : kWaitingRoutes) {
    if (row.method == method && row.path == path) return HandlerLane::Waiting;
  }
  return HandlerLane::Quick;
}

BodyRule body_rule_of(std::string_view path, Method method) {
  for (const BodyRuleRow& row : kBodyRules) {
    if (row.method == method && row.path == path) return row.rule;
  }
  return BodyRule::Json;
}

// A route without a handler in `served` still gets an entry, answered by not_implemented_yet, so
// it is told apart from an unknown path (404) and a wrong method (405).
RouteEntry entry_for(std::string_view path, Method method, const routes::HandlerTable& served) {
  RouteEntry entry;
  entry.handler = served.find(path, method);
  if (!entry.handler) entry.handler = [](HttpRequest& request) { return not_implemented_yet(request); };
  return entry;
}

// Registers one entry per method of a comma-separated list. "GET, POST" gives "GET" and leaves "
// POST"; the next turn strips the leading space, and the list is then empty. Of `base`, the
// subtree and the two limits are copied; handler, body rule and lane are worked out per method, so
// setting those in `base` has no effect.
void add_methods(RouteTree& tree, std::string_view methods, std::string_view path, const RouteEntry& base,
                 const routes::HandlerTable& served) {
  while (!methods.empty()) {
    const std::size_t comma = methods.find(',');
    std::string_view name = methods.substr(0, comma);
    while (name.starts_with(' ')) name.remove_prefix(1);
    methods = comma == std::string_view::npos ? std::string_view() : methods.substr(comma + 1);
    const auto method = route_method(name);
    // A misspelt method in the table stops the router from being built, instead of leaving a route
    // that silently does not exist.
    if (!method) throw std::logic_error("unknown method in route table: " + std::string(name));
    RouteEntry entry = entry_for(path, *method, served);
    entry.subtree = base.subtree;
    entry.body_limit = base.body_limit;
    entry.reader_limit = base.reader_limit;
    entry.body_rule = body_rule_of(path, *method);
    entry.lane = lane_of_route(path, *method);
    tree.add(path, *method, std::move(entry));
  }
}

// Applies a body limit itself because these paths go through neither the stack nor dispatch, where
// the other routes get theirs.
HttpResponse channel_webhooks(const HttpRequest& request) {
  // No chat-platform adapter registers a webhook yet: the forwarded router is
  // empty and answers every path with its own 404.
  if (auto refusal = body_limit_refusal(request, kA2aBodyLimit)) return std::move(*refusal);
  HttpResponse response;
  response.status = 404;
  return response;
}

// The character after the prefix must end the path or be a slash: "/channels" and "/channels/x"
// match, "/channelsx" does not. The size test comes first, so the index is in range.
bool under_channels(std::string_view path) {
  return path.starts_with(kChannelsPrefix) &&
         (path.size() == kChannelsPrefix.size() || path[kChannelsPrefix.size()] == '/');
}

}  // namespace

// The hook limit and the reader limits are left out because dispatch checks max_request_body_bytes
// before them, so they can narrow it but not raise it. kA2aBodyLimit has to be counted, since
// channel_webhooks applies it alone.
std::size_t BodyLimits::largest() const {
  return std::max({max_request_body_bytes, max_upload_size_bytes, kA2aBodyLimit});
}

// Paths in this tree are relative; the prefix is added when the tree is mounted. The limits set on
// `base` hold for every method of the row.
RouteTree api_v1_routes(std::size_t hook_limit, const std::shared_ptr<AppState>& state) {
  const routes::HandlerTable served = routes::served_handlers(state);
  RouteTree tree;
  for (const ApiRouteRow& row : api_route_rows()) {
    RouteEntry base;
    if (row.path.starts_with("/hooks/")) base.body_limit = hook_limit;
    // "/users/me/avatar" is a separate row that gets no reader limit here; its bodies are bounded
    // by the general request limit.
    if (row.path.ends_with("/avatar") && row.path != "/users/me/avatar") base.reader_limit = kAvatarReaderLimit;
    if (row.path == "/knowledge/{name}/documents/{filename}") base.reader_limit = kDocumentReaderLimit;
    add_methods(tree, row.methods, row.path, base, served);
  }
  return tree;
}

// The stack's last step captures `this`, so the router must stay at one address, which is why
// copying is deleted. stack_ is declared last and is thus built after the tree and limits that
// dispatch uses. The permits read the parameter `limits`, because the member limits_ is
// initialised after them.
ApiRouter::ApiRouter(std::shared_ptr<AppState> state, AuthState auth, RouteTree tree, BodyLimits limits,
                     std::vector<Layer> layers)
    : state_(std::move(state)),
      auth_(std::move(auth)),
      upload_permits_(limits.max_concurrent_uploads),
      tree_(std::move(tree)),
      limits_(limits),
      stack_(std::move(layers), [this](HttpRequest& request) { return dispatch(request); }) {
  // Runs in the body because it needs the finished stack's layer names, and reads auth_ because
  // the parameter has been moved from.
  state_->enforced = routes::auth::enforced_stack(auth_, stack_.layers());
}

// Looks at the path and not the method, which lets dispatch answer 405 for a known path. The early
// return makes a second call cheap, so handle reuses what lane_of found; an unmatched path is
// looked up again.
void ApiRouter::match(HttpRequest& request) const {
  if (request.route != nullptr) return;
  if (auto match = tree_.match(request.path)) {
    request.route = match->route;
    request.matched_route = match->route->pattern;
    request.params = std::move(match->params);
  }
}

HttpResponse ApiRouter::handle(HttpRequest& request) const {
  if (under_channels(request.path)) return channel_webhooks(request);
  match(request);
  return stack_.handle(request);
}

// Whatever dispatch will refuse with 404 or 405 is Quick, since no handler runs that could wait.
HandlerLane ApiRouter::lane_of(HttpRequest& request) const {
  if (under_channels(request.path)) return HandlerLane::Quick;
  match(request);
  if (request.route == nullptr) return HandlerLane::Quick;
  const auto method = route_method(request.method);
  if (!method) return HandlerLane::Quick;
  const auto& entry = request.route->methods[static_cast<std::size_t>(*method)];
  return entry ? entry->lane : HandlerLane::Quick;
}

// Checks run from general to specific, and the handler is called last, so it sees a request that
// has passed them all.
HttpResponse ApiRouter::dispatch(HttpRequest& request) const {
  if (request.route == nullptr) {
    return to_response(ApiErrorResponse::make(404, "not_found", "No route for " + request.method + " " + request.path));
  }
  const auto method = route_method(request.method);
  // An unknown method gives a null pointer and a known but unregistered one an empty optional;
  // both end in the same 405.
  const auto* entry = method ? &request.route->methods[static_cast<std::size_t>(*method)] : nullptr;
  if (entry == nullptr || !entry->has_value()) {
    HttpResponse response = to_response(ApiErrorResponse::make(
        405, "method_not_allowed", "Method " + request.method + " not allowed on " + request.path));
    response.headers.set("allow", request.route->allow_header());
    return response;
  }
  const RouteEntry& route = **entry;
  // Uploads leave the common path here: max_request_body_bytes and the JSON depth guard do not
  // apply to them, and max_upload_size_bytes does instead.
  if (route.subtree == Subtree::Upload) {
    if (auto refusal = upload_guard_refusal(request, upload_permits_, limits_.max_upload_size_bytes)) {
      return std::move(*refusal);
    }
    // Created after the guard has let the request in, so a refused request returns no permit. The
    // destructor gives it back on every way out, including a handler that throws.
    struct PermitBack {
      UploadPermits& permits;
      ~PermitBack() { permits.give_back(); }
    } permit{upload_permits_};
    if (auto refusal = body_limit_refusal(request, limits_.max_upload_size_bytes)) return std::move(*refusal);
    if (auto refusal = body_rule_refusal(request, route.body_rule)) return std::move(*refusal);
    return route.handler(request);
  }
  // The general limit precedes the depth check, so an oversized body is refused before its nesting
  // is examined. With the default limits, a 100000-byte hook body passes here (8388608) and is
  // refused by the route's own 65536.
  if (auto refusal = body_limit_refusal(request, limits_.max_request_body_bytes)) return std::move(*refusal);
  if (auto refusal = json_depth_refusal(request)) return std::move(*refusal);
  if (route.body_limit) {
    if (auto refusal = body_limit_refusal(request, *route.body_limit)) return std::move(*refusal);
  }
  // The limit itself is allowed: a document of 4259840 bytes passes, one byte more gets 413.
  if (route.reader_limit && request.body.size() > *route.reader_limit) {
    return to_response(ApiErrorResponse::make(
        413, "payload_too_large", "request body exceeds " + std::to_string(*route.reader_limit) + " bytes"));
  }
  if (auto refusal = body_rule_refusal(request, route.body_rule)) return std::move(*refusal);
  return route.handler(request);
}

// The state comes first because the handlers and several layers are built from it.
std::shared_ptr<ApiRouter> build_router(std::shared_ptr<ServerKernel> kernel, const ListenAddress& listen) {
  auto [state, auth] = assemble_state(std::move(kernel), listen);
  const auto config = state->kernel->config_ref();

  BodyLimits limits;
  limits.max_request_body_bytes = config->max_request_body_bytes;
  limits.max_upload_size_bytes = config->max_upload_size_bytes;
  limits.max_concurrent_uploads = config->max_concurrent_uploads;
  limits.hook_payload_bytes =
      config->webhook_triggers ? config->webhook_triggers->max_payload_bytes : kDefaultHookPayloadBytes;

  // The API table, registered once and mounted twice.
  const RouteTree api = api_v1_routes(limits.hook_payload_bytes, state);
  const routes::HandlerTable served = routes::served_handlers(state);
  RouteTree tree;
  // Makes a base entry without a handler; `add` looks the handler up by path.
  const auto in = [](Subtree subtree, std::optional<std::size_t> limit = std::nullopt) {
    RouteEntry entry;
    entry.subtree = subtree;
    entry.body_limit = limit;
    if (subtree == Subtree::Upload) entry.body_rule = BodyRule::Raw;
    return entry;
  };
  // Differs from add_methods in taking the body rule from `base` and in letting a Waiting lane set
  // there win over the table.
  const auto add = [&](std::string_view path, Method method, RouteEntry base) {
    RouteEntry entry = entry_for(path, method, served);
    entry.subtree = base.subtree;
    entry.body_limit = base.body_limit;
    entry.body_rule = base.body_rule;
    entry.lane = base.lane == HandlerLane::Waiting ? base.lane : lane_of_route(path, method);
    tree.add(path, method, std::move(entry));
  };
  for (const char* root : {"/", "/dashboard", "/dashboard/", "/dashboard/{*path}", "/logo.png", "/favicon.ico",
                           "/locales/en.json", "/locales/ru.json", "/api/versions", "/api/openapi.json"}) {
    add(root, Method::Get, {});
  }
  tree.mount("/api/v1", api);
  tree.mount("/api", api);
  for (const char* hook : {"/hooks/wake", "/hooks/radur"}) {
    add(hook, Method::Post, in(Subtree::Hooks, limits.hook_payload_bytes));
  }
  const std::string a2a = resolve_a2a_listen_path(*config);
  const RouteEntry a2a_entry = in(Subtree::A2a, kA2aBodyLimit);
  add("/.well-known/radur.json", Method::Get, a2a_entry);
  add(a2a + "/agents", Method::Get, a2a_entry);
  // A copy, so that the Waiting lane stays with this one route and the other agent-to-agent routes
  // keep theirs.
  RouteEntry a2a_send = a2a_entry;
  a2a_send.lane = HandlerLane::Waiting;  // its path is configured, so it has no row of its own
  add(a2a + "/tasks/send", Method::Post, a2a_send);
  add(a2a + "/tasks/{id}", Method::Get, a2a_entry);
  add(a2a + "/tasks/{id}/cancel", Method::Post, a2a_entry);
  add("/mcp", Method::Post, {});
  add("/v1/chat/completions", Method::Post, {});
  add("/v1/models", Method::Get, {});
  // Both prefixes are spelled out because these routes are added outside the API table and so are
  // not mounted twice with it.
  for (const char* upload : {"/api/agents/{id}/upload", "/api/v1/agents/{id}/upload"}) {
    add(upload, Method::Post, in(Subtree::Upload));
  }

  // The stack, outermost first.
  std::vector<Layer> layers;
  layers.push_back({"cors", cors_layer(build_cors_policy(listen.text(), listen.port, config->cors_origin))});
  layers.push_back({"compression", compression_layer()});
  layers.push_back({"request_logging", request_logging_layer()});
  layers.push_back({"security_headers", security_headers_layer()});
  layers.push_back({"api_version_headers", api_version_layer()});
  layers.push_back({"host_guard", host_guard_layer(HostPolicy{listen.address, config->trusted_hosts})});
  // Before anything that spends work or reads a credential: a page of another
  // site is refused whatever it carries. The chat socket's admission asks the
  // same question of its upgrades.
  layers.push_back({"cross_site", cross_site_layer(make_origin_policy(listen.port, config->cors_origin,
                                                                      config->trusted_hosts,
                                                                      allow_no_auth_from_env()))});
  RateLimitSettings rate;
  rate.api_requests_per_minute = state->api_requests_per_minute;
  rate.retry_after_secs = state->retry_after_secs;
  rate.auth_rate_limit_per_ip = state->auth_rate_limit_per_ip;
  rate.trust_forwarded_for = state->trust_forwarded_for;
  rate.trusted_proxies = state->trusted_proxies;
  // No pending approval exists before the approval manager lands.
  rate.approval_needs_totp = [](std::string_view) { return false; };
  // One state shared by both rate-limit layers. They stand before oidc_auth and auth, so a request
  // over its limit is turned away before its credentials are checked.
  const auto rate_state = std::make_shared<RateLimitState>(std::move(rate));
  layers.push_back({"login_rate_limit", login_rate_limit_layer(rate_state)});
  layers.push_back({"gcra_rate_limit", gcra_rate_limit_layer(rate_state)});
  layers.push_back({"oidc_auth", oidc_auth_layer(state)});
  layers.push_back({"accept_language", accept_language_layer()});
  // Takes `auth` here, before it is moved into the router below; the tree's counts are logged
  // before its move for the same reason.
  layers.push_back({"auth", auth_layer(auth)});

  core::log::event(core::log::Level::Info, "API router built",
                   {{"paths", tree.path_count()}, {"routes", tree.pair_count()}});
  return std::make_shared<ApiRouter>(std::move(state), std::move(auth), std::move(tree), limits,
                                     std::move(layers));
}

}  // namespace corvexa::api
