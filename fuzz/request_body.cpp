// Request bodies from outside through the guards every route's body passes:
// the JSON body guard (depth and object width), the route's body rule and
// the bounded reader the routes read with. The guard's measure agrees with
// the value the reader builds; a body the guard lets through and the reader
// reads writes back to text that reads to the same value.
//
// The agent patch's schedule reader (the record reader behind every route
// that reads a record from a body) is fed both the bounded reader's value and
// the unbounded tree nlohmann's own parser builds of the same text: a value
// nested past the codec's bound is refused as too deep, never walked.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/http/json_body.h"
#include "api/middleware/request_guards.h"
#include "core/serde/json_value.h"
#include "fuzz_check.h"
#include "json_tree_depth.h"
#include "types/identity/schedule.h"

namespace {

using corvexa::Json;

// Depth and widest object of a value the reader built (its nesting is
// bounded by the reader, so recursion here is shallow).
void measure(const Json& value, std::size_t depth, corvexa::api::JsonShape& shape) {
  if (value.is_object() || value.is_array()) {
    if (!value.empty()) shape.depth = std::max(shape.depth, depth + 1);
    if (value.is_object()) shape.widest_object = std::max(shape.widest_object, value.size());
    for (const Json& child : value) measure(child, depth + 1, shape);
  }
}

// The schedule of a patch body (the whole value when it names none), read as
// the patch route reads it: a tree deeper than the codec's bound is refused
// with the depth error.
void read_schedule(const Json& body) {
  const auto given = body.is_object() ? body.find("schedule") : body.end();
  const Json& value = given != body.end() ? *given : body;
  const auto schedule = corvexa::core::serde::from_json_value<corvexa::types::ScheduleMode>(value);
  if (corvexa::fuzzing::container_depth(value) >= static_cast<std::size_t>(corvexa::core::serde::kJsonMaxDepth)) {
    FUZZ_CHECK(!schedule && schedule.error().message == "recursion limit exceeded");
  }
}

constexpr std::string_view kTypes[] = {"application/json", "application/json; charset=\xff", "text/plain", ""};

}  // namespace

// Input: a byte choosing the method and content type, then the body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvexa::api;
  if (size == 0) return 0;
  HttpRequest request;
  request.method = (data[0] & 4) != 0 ? "PATCH" : "POST";
  const std::string_view type = kTypes[data[0] % 4];
  if (!type.empty()) request.headers.set("content-type", std::string(type));
  request.body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  request.body_state = BodyState::Complete;

  if (const Json unbounded = corvexa::fuzzing::unbounded_tree(request.body); !unbounded.is_discarded()) {
    read_schedule(unbounded);
  }

  const bool json_type = is_json_content_type(request.headers.get("content-type"));
  const auto guarded = json_depth_refusal(request);
  const auto shape = json_shape(request.body);
  FUZZ_CHECK(shape.has_value() == is_json_text(request.body));
  if (guarded) {
    FUZZ_CHECK(json_type && shape);
    FUZZ_CHECK(shape->depth > kMaxJsonDepth || shape->widest_object > kMaxJsonObjectMembers);
    FUZZ_CHECK(guarded->status == 400);
    return 0;
  }
  const auto ruled = body_rule_refusal(request, BodyRule::Json);
  FUZZ_CHECK(ruled.has_value() == (!json_type && (request.headers.get("content-type") || !request.body.empty())));
  if (ruled) return 0;

  const auto tree = read_json_tree(request);
  if (!json_type) return 0;
  FUZZ_CHECK(tree.has_value() == shape.has_value());
  // A record read straight from the text accepts exactly what the tree
  // reader does.
  FUZZ_CHECK(read_json_body<Json>(request).has_value() == tree.has_value());
  if (!tree) return 0;
  read_schedule(*tree);
  // The reader keeps the later of a repeated key, so its values are never
  // deeper or wider than the text's.
  JsonShape built;
  measure(*tree, 0, built);
  FUZZ_CHECK(built.depth <= shape->depth);
  FUZZ_CHECK(built.widest_object <= shape->widest_object);
  const auto again = corvexa::core::serde::parse_json_value(corvexa::dump_json(*tree));
  FUZZ_CHECK(again.has_value() && corvexa::json_equal(*again, *tree));
  return 0;
}
