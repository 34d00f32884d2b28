/*
 * Turns errors into HTTP answers and JSON error bodies: to_response serializes a structured error
 * into a full response, flat_json_error yields only body text for its caller to wrap, and the
 * status mapping supplies a fallback code.
 */
#include "api/http/error_body.h"

#include <string>

#include "core/json.h"

namespace corvexa::api {

HttpResponse to_response(const ApiErrorResponse& error) {
  return make_response(error.status, error.to_json_text(), ApiErrorResponse::kContentType);
}

HttpResponse not_implemented_yet(const HttpRequest& request) {
  // The template keeps captured values out of the message, as in "/api/agents/{id}"; the raw path
  // stands in when no route was recorded.
  const std::string route = request.matched_route.value_or(request.path);
  return to_response(
      ApiErrorResponse::make(501, "not_implemented", "not implemented yet: " + request.method + " " + route));
}

std::string_view default_error_code_for_status(unsigned status) {
  switch (status) {
    case 400: return "bad_request";
    case 401: return "unauthorized";
    case 403: return "forbidden";
    case 404: return "not_found";
    case 409: return "conflict";
    case 422: return "invalid_input";
    case 429: return "rate_limited";
    case 503: return "service_unavailable";
    // Unlisted statuses fall by class: 502 gives "internal_error", 418 gives "bad_request".
    default: return status >= 500 ? "internal_error" : "bad_request";
  }
}

std::string flat_json_error(std::string_view code, std::string_view message) {
  Json body = Json::object();
  body["error"] = std::string(message);
  body["code"] = std::string(code);
  body["type"] = std::string(code);
  return dump_json(body);
}

}  // namespace corvexa::api
