#include "api/server/router.h"

#include <stdexcept>
#include <unordered_map>

namespace corvexa::api {

namespace {

constexpr std::array<std::string_view, kMethodCount> kMethodTexts = {"GET", "POST", "PUT", "PATCH", "DELETE"};

// Splits "/a/b/" into "a", "b", "". The leading "/" is required.
std::optional<std::vector<std::string_view>> split_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::vector<std::string_view> segments;
  std::size_t start = 1;
  while (true) {
    if (segments.size() >= kMaxPathSegments) return std::nullopt;
    const std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      segments.push_back(path.substr(start));
      return segments;
    }
    segments.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

bool is_capture(std::string_view segment) {
  return segment.size() >= 3 && segment.front() == '{' && segment.back() == '}';
}

}  // namespace

std::string_view method_text(Method method) { return kMethodTexts[static_cast<std::size_t>(method)]; }

std::optional<Method> route_method(std::string_view text) {
  if (text == "HEAD") return Method::Get;
  for (std::size_t i = 0; i < kMethodCount; ++i) {
    if (kMethodTexts[i] == text) return static_cast<Method>(i);
  }
  return std::nullopt;
}

std::string Route::allow_header() const {
  std::string out;
  for (std::size_t i = 0; i < kMethodCount; ++i) {
    if (!methods[i]) continue;
    if (!out.empty()) out += ", ";
    out += kMethodTexts[i];
    if (static_cast<Method>(i) == Method::Get) out += ", HEAD";
  }
  return out;
}

// Lets the literal table be searched with a string_view, without a copy.
struct SegmentHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct RouteTree::Node {
  std::unordered_map<std::string, std::unique_ptr<Node>, SegmentHash, std::equal_to<>> literals;
  std::unique_ptr<Node> capture;
  std::string capture_name;
  const Route* rest = nullptr;  // "{*name}" ending here
  std::string rest_name;
  const Route* route = nullptr;  // a pattern ending exactly here
};

RouteTree::RouteTree() : root_(std::make_unique<Node>()) {}
RouteTree::~RouteTree() = default;
RouteTree::RouteTree(RouteTree&&) noexcept = default;
RouteTree& RouteTree::operator=(RouteTree&&) noexcept = default;

Route& RouteTree::route_for(std::string_view pattern) {
  const auto segments = split_path(pattern);
  if (!segments) throw std::logic_error("route pattern must begin with '/': " + std::string(pattern));
  Node* node = root_.get();
  for (std::size_t i = 0; i < segments->size(); ++i) {
    const std::string_view segment = (*segments)[i];
    if (is_capture(segment) && segment[1] == '*') {
      if (i + 1 != segments->size()) {
        throw std::logic_error("a rest capture must stand last: " + std::string(pattern));
      }
      const std::string name(segment.substr(2, segment.size() - 3));
      if (node->rest == nullptr) {
        routes_.push_back(std::make_unique<Route>(Route{std::string(pattern), {}}));
        node->rest = routes_.back().get();
        node->rest_name = name;
      } else if (node->rest_name != name) {
        throw std::logic_error("rest capture named two ways: " + std::string(pattern));
      }
      return const_cast<Route&>(*node->rest);
    }
    if (is_capture(segment)) {
      if (!node->capture) node->capture = std::make_unique<Node>();
      // One position may be captured under different names by different
      // routes; the name is kept per route (below), not per node.
      node = node->capture.get();
      continue;
    }
    auto& child = node->literals[std::string(segment)];
    if (!child) child = std::make_unique<Node>();
    node = child.get();
  }
  if (node->route == nullptr) {
    routes_.push_back(std::make_unique<Route>(Route{std::string(pattern), {}}));
    node->route = routes_.back().get();
  } else if (node->route->pattern != pattern) {
    throw std::logic_error("two patterns differ only in capture names: " + node->route->pattern + " and " +
                           std::string(pattern));
  }
  return const_cast<Route&>(*node->route);
}

void RouteTree::add(std::string_view pattern, Method method, RouteEntry entry) {
  Route& route = route_for(pattern);
  auto& slot = route.methods[static_cast<std::size_t>(method)];
  if (slot) {
    throw std::logic_error("method " + std::string(method_text(method)) + " registered twice for " +
                           std::string(pattern));
  }
  slot = std::move(entry);
}

void RouteTree::mount(std::string_view prefix, const RouteTree& other) {
  for (const auto& route : other.routes_) {
    const std::string pattern = route->pattern == "/" ? std::string(prefix) : std::string(prefix) + route->pattern;
    for (std::size_t i = 0; i < kMethodCount; ++i) {
      if (route->methods[i]) add(pattern, static_cast<Method>(i), *route->methods[i]);
    }
  }
}

std::size_t RouteTree::pair_count() const {
  std::size_t count = 0;
  for (const auto& route : routes_) {
    for (const auto& entry : route->methods) count += entry ? 1 : 0;
  }
  return count;
}

namespace {

// The capture names of `pattern`, in order, for the captures that matched.
void name_params(const Route& route, std::vector<std::string_view>& values,
                 std::vector<std::pair<std::string, std::string>>& out) {
  const auto segments = split_path(route.pattern);
  std::size_t next = 0;
  for (const std::string_view segment : *segments) {
    if (!is_capture(segment) || next >= values.size()) continue;
    const std::size_t skip = segment[1] == '*' ? 2 : 1;
    out.emplace_back(std::string(segment.substr(skip, segment.size() - skip - 1)), std::string(values[next++]));
  }
}

}  // namespace

std::optional<RouteMatch> RouteTree::match(std::string_view path) const {
  const auto segments = split_path(path);
  if (!segments) return std::nullopt;
  std::vector<std::string_view> captured;

  // Depth-first in priority order; every (node, depth) pair is visited at most
  // once because the tree branches only downwards.
  const std::function<const Route*(const Node&, std::size_t)> walk = [&](const Node& node,
                                                                         std::size_t depth) -> const Route* {
    if (depth == segments->size()) return node.route;
    const std::string_view segment = (*segments)[depth];
    if (auto it = node.literals.find(segment); it != node.literals.end()) {
      if (const Route* found = walk(*it->second, depth + 1)) return found;
    }
    if (node.capture && !segment.empty()) {
      captured.push_back(segment);
      if (const Route* found = walk(*node.capture, depth + 1)) return found;
      captured.pop_back();
    }
    if (node.rest != nullptr) {
      // The rest of the path from this segment on, slashes included.
      const std::size_t offset = static_cast<std::size_t>(segment.data() - path.data());
      const std::string_view rest = path.substr(offset);
      if (!rest.empty()) {
        captured.push_back(rest);
        return node.rest;
      }
    }
    return nullptr;
  };

  const Route* route = walk(*root_, 0);
  if (route == nullptr) return std::nullopt;
  RouteMatch result{route, {}};
  name_params(*route, captured, result.params);
  return result;
}

}  // namespace corvexa::api
