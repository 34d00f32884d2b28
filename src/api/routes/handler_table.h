#pragma once

// The handlers this build serves, by route template and method. Each route
// module adds its own; every route of the table without an entry answers
// "not implemented yet".

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "api/server/app_state.h"
#include "api/server/router.h"

namespace corvexa::api::routes {

class HandlerTable {
 public:
  // Registers `handler` for `path` (as written in the route table, below the
  // "/api" mount for API routes) and `method`. A second registration of the
  // same pair is a programming error.
  void add(std::string_view path, Method method, RouteHandler handler);
  // The handler of the pair, or an empty one.
  RouteHandler find(std::string_view path, Method method) const;
  std::size_t size() const { return handlers_.size(); }

 private:
  std::map<std::pair<std::string, Method>, RouteHandler, std::less<>> handlers_;
};

// A handler that reads the server's state and the request only.
using StateHandler = HttpResponse (*)(const AppState& state, const HttpRequest& request);

// Registers `handler(*state, request)` for `path` and `method`.
void add_state_handler(HandlerTable& table, const std::shared_ptr<AppState>& state, std::string_view path,
                       Method method, StateHandler handler);

// Every module's handlers, registered once per router build.
HandlerTable served_handlers(const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes
