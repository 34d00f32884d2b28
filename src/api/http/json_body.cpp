/*
 * Checks and parses JSON request bodies, and builds JSON answers. read_json_tree first runs
 * json_body_refusal, which tests the content type, then the syntax, then the bounds, and it parses
 * only a body that passed all three. Failures come back as finished HttpResponse values, so a
 * handler can return them as they are.
 */
#include "api/http/json_body.h"

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/middleware/request_guards.h"
#include "core/serde/json_value.h"
#include "core/text.h"

namespace corvexa::api {

bool is_json_content_type(std::optional<std::string_view> content_type) {
  if (!content_type) return false;
  const std::string type = core::ascii_lower(*content_type);
  // With no ";" find gives npos and substr keeps the whole text. "Application/JSON; charset=utf-8"
  // is lowered, cut to "application/json" and matches. The view points into `type`, which must
  // stay a named local.
  const std::string_view base = std::string_view(type).substr(0, type.find(';'));
  return core::trim_white_space(base) == "application/json";
}

bool is_json_text(std::string_view text) {
  return text.find('\0') == std::string_view::npos && Json::accept(text);
}

HttpResponse json_media_type_refusal() {
  return to_response(ApiErrorResponse::make(415, "unsupported_media_type",
                                            "Expected request with `Content-Type: application/json`"));
}

std::optional<HttpResponse> json_body_refusal(const HttpRequest& request) {
  if (!is_json_content_type(request.headers.get("content-type"))) return json_media_type_refusal();
  // The body guard's own measure and bounds, so a body read here is within
  // them however the request reached the route.
  const auto shape = json_shape(request.body);
  if (!shape) {
    return to_response(ApiErrorResponse::make(400, "invalid_json", "Failed to parse the request body as JSON"));
  }
  return json_bounds_refusal(*shape);
}

std::expected<Json, HttpResponse> read_json_tree(const HttpRequest& request) {
  // Running this first means the reader below only meets text already within the body guard's
  // bounds.
  if (auto refusal = json_body_refusal(request)) return std::unexpected(std::move(*refusal));
  auto tree = core::serde::parse_json_value(request.body);
  if (!tree) {
    return std::unexpected(to_response(ApiErrorResponse::make(
        400, "invalid_json", "Failed to parse the request body as JSON: " + tree.error().display())));
  }
  return std::move(*tree);
}

HttpResponse json_response(const Json& body, unsigned status) {
  return make_response(status, dump_json(body), "application/json");
}

HttpResponse json_shape_refusal(std::string_view reason) {
  return to_response(ApiErrorResponse::make(
      422, "invalid_input", "Failed to deserialize the JSON body into the target type: " + std::string(reason)));
}

}  // namespace corvexa::api
