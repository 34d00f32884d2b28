#pragma once

// The route tree: path patterns with a method table each, matched path first
// and method second. A literal segment matches itself; "{name}" captures one
// non-empty segment; "{*name}" stands last and captures the non-empty rest of
// the path, slashes included. At each segment a literal beats a capture and a
// capture beats a rest capture; when a more specific branch finds no route
// further down, the next one is tried. Built once at start-up, then read
// concurrently without locks.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/http/message.h"
#include "api/middleware/request_guards.h"
#include "api/server/handler_pool.h"

namespace corvexa::api {

// The methods a route registers. A GET entry also answers HEAD.
enum class Method : std::uint8_t { Get, Post, Put, Patch, Delete };
inline constexpr std::size_t kMethodCount = 5;

std::string_view method_text(Method method);
// "GET" ... "DELETE"; HEAD reads as GET. Nothing for any other text.
std::optional<Method> route_method(std::string_view text);

using RouteHandler = std::function<HttpResponse(HttpRequest&)>;

// The request-body rules of the subtree a route belongs to.
enum class Subtree : std::uint8_t {
  Main,    // `max_request_body_bytes`, then the JSON depth guard
  Hooks,   // as Main, under the hook payload limit as well
  A2a,     // as Main, under 1 MiB as well
  Upload,  // the upload guards and `max_upload_size_bytes`; no depth guard
};

// One method of one route.
struct RouteEntry {
  RouteHandler handler;
  Subtree subtree = Subtree::Main;
  // A tighter request-body limit of this route alone (the hook routes).
  std::optional<std::size_t> body_limit;
  // The limit the handler's own body readers apply (avatars, documents).
  std::optional<std::size_t> reader_limit;
  // The content type the body must have; the dispatcher checks it.
  BodyRule body_rule = BodyRule::Json;
  // The handler pool's lane the whole request runs on: Waiting for a
  // handler that waits on a turn, a spawn or another slow outside party.
  HandlerLane lane = HandlerLane::Quick;
};

// A path pattern and its method table.
struct Route {
  std::string pattern;
  std::array<std::optional<RouteEntry>, kMethodCount> methods;

  // "GET, HEAD, POST" style list of the registered methods (HEAD after GET).
  std::string allow_header() const;
};

// The outcome of matching a path.
struct RouteMatch {
  const Route* route = nullptr;
  std::vector<std::pair<std::string, std::string>> params;
};

// The most path segments a request may have to be matched; longer paths match
// nothing (no route is that deep).
inline constexpr std::size_t kMaxPathSegments = 64;

class RouteTree {
 public:
  RouteTree();
  ~RouteTree();
  RouteTree(RouteTree&&) noexcept;
  RouteTree& operator=(RouteTree&&) noexcept;

  // Registers `method` on `pattern`. Registering the same method twice for one
  // pattern, a malformed pattern, or one capture position named two ways in a
  // way the tree cannot hold is a programming error: it throws
  // std::logic_error while the tree is built.
  void add(std::string_view pattern, Method method, RouteEntry entry);

  // Adds every route of `other` under `prefix` (such as "/api"), combining
  // method tables where a path exists in both.
  void mount(std::string_view prefix, const RouteTree& other);

  // The route whose pattern matches `path` (which begins with "/"), with its
  // captures; nothing when no pattern matches.
  std::optional<RouteMatch> match(std::string_view path) const;

  // Distinct patterns and registered method-pattern pairs.
  std::size_t path_count() const { return routes_.size(); }
  std::size_t pair_count() const;
  const std::vector<std::unique_ptr<Route>>& routes() const { return routes_; }

 private:
  struct Node;
  Route& route_for(std::string_view pattern);

  std::unique_ptr<Node> root_;
  std::vector<std::unique_ptr<Route>> routes_;  // in registration order
};

}  // namespace corvexa::api
