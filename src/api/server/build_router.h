#pragma once

// The daemon's one HTTP router: the API route table mounted at "/api/v1" and
// "/api", the root routes beside it, and the ordered middleware stack around
// them. Built once per server start; immutable afterwards and shared by all
// server threads.

#include <cstddef>
#include <memory>

#include "api/middleware/pipeline.h"
#include "api/middleware/request_guards.h"
#include "api/server/app_state.h"
#include "api/server/router.h"

namespace corvexa::api {

// The limits the router fixes at build time from the configuration.
struct BodyLimits {
  std::size_t max_request_body_bytes = 8388608;
  std::size_t max_upload_size_bytes = 10485760;
  std::size_t hook_payload_bytes = 65536;
  std::size_t max_concurrent_uploads = 8;
  // The most any route accepts: the server reads no more than this.
  std::size_t largest() const;
};

class ApiRouter {
 public:
  ApiRouter(std::shared_ptr<AppState> state, AuthState auth, RouteTree tree, BodyLimits limits,
            std::vector<Layer> layers);
  ApiRouter(const ApiRouter&) = delete;
  ApiRouter& operator=(const ApiRouter&) = delete;

  // Answers one request: the route is matched first (its template is read by
  // request logging), then the request passes the stack. Paths under
  // "/channels" go to the channel webhooks outside the stack.
  HttpResponse handle(HttpRequest& request) const;

  // Non-blocking, for the server's I/O threads: matches the request's route
  // (handle() then uses that match) and answers the lane its handler runs
  // on; Quick when no route matches.
  HandlerLane lane_of(HttpRequest& request) const;

  const AppState& state() const { return *state_; }
  const std::shared_ptr<AppState>& shared_state() const { return state_; }
  const AuthState& auth() const { return auth_; }
  const RouteTree& tree() const { return tree_; }
  const Pipeline& stack() const { return stack_; }
  const BodyLimits& limits() const { return limits_; }

 private:
  // The innermost step: 404 / 405, the body limits, the JSON depth guard and
  // the route's handler.
  HttpResponse dispatch(HttpRequest& request) const;
  void match(HttpRequest& request) const;

  std::shared_ptr<AppState> state_;
  AuthState auth_;
  // Shared by both upload routes; lives as long as the router.
  mutable UploadPermits upload_permits_;
  RouteTree tree_;
  BodyLimits limits_;
  Pipeline stack_;
};

// The API route table as a tree (registered once, mounted twice by
// build_router); `hook_limit` bounds the inbound hook bodies.
RouteTree api_v1_routes(std::size_t hook_limit, const std::shared_ptr<AppState>& state);

// Assembles the state, the routes and the stack for a server listening on
// `listen`.
std::shared_ptr<ApiRouter> build_router(std::shared_ptr<ServerKernel> kernel, const ListenAddress& listen);

}  // namespace corvexa::api
