#pragma once

// The API route table: every path of the REST API below its mount point, with
// its methods. The table is data; server/routes.cpp turns it into the route
// tree mounted at "/api/v1" and "/api".

#include <span>
#include <string_view>

namespace corvexa::api {

struct ApiRouteRow {
  std::string_view group;    // the module whose handlers serve the path ("agents", "config" ...)
  std::string_view methods;  // "GET, POST": registration order
  std::string_view path;     // "/agents/{id}"
};

// All 457 registrations (453 distinct paths, 549 method-path pairs).
std::span<const ApiRouteRow> api_route_rows();

}  // namespace corvexa::api
