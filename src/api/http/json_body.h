#pragma once

// Reading a request's JSON body into a record, with the answers a client gets
// when it cannot be read: 415 without a JSON content type, 400 for text that
// is not JSON, 422 for JSON that does not match the record; and answering
// with a JSON body.

#include <cmath>
#include <concepts>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "api/http/message.h"
#include "core/json.h"
#include "core/serde/serde.h"

namespace corvexa::api {

// True when `content_type` is "application/json", parameters and case aside.
bool is_json_content_type(std::optional<std::string_view> content_type);

// True when `text` is one JSON document. nlohmann's checker alone takes a
// NUL byte for the end of the input ("1\0anything" passes), and a NUL is
// never JSON outside a string nor raw inside one, so it is refused first.
bool is_json_text(std::string_view text);

// The 415 answer for a body that is not declared JSON.
HttpResponse json_media_type_refusal();

// The refusal of a body that is not JSON of the expected shape, or nothing:
// 415 without a JSON content type, 400 "invalid_json" for text that is not
// one JSON document, and the body guard's 400 for JSON past its bounds
// (kMaxJsonDepth, kMaxJsonObjectMembers in api/middleware/request_guards.h).
// One pass without recursion over the body.
std::optional<HttpResponse> json_body_refusal(const HttpRequest& request);

// A request's JSON body as a JSON value, read by the bounded reader (linear
// in the members, nesting within the body guard's bounds): the refusal of
// json_body_refusal, or 400 "invalid_json" naming what the reader refused.
std::expected<Json, HttpResponse> read_json_tree(const HttpRequest& request);

// The refusal of a record that does not read from valid JSON.
HttpResponse json_shape_refusal(std::string_view reason);

// An answer with `status` whose body is `body` as compact JSON.
HttpResponse json_response(const Json& body, unsigned status = 200);

// A number as JSON (a float widened to double), or null when it is unset or
// not finite.
template <std::floating_point T>
Json finite_or_null(const std::optional<T>& value) {
  if (!value || !std::isfinite(*value)) return Json();
  return Json(static_cast<double>(*value));
}

// A request's JSON body as a T, read by the bounded reader within the body
// guard's bounds: the refusal of json_body_refusal, or the 422 of
// json_shape_refusal naming what the record's reader refused.
template <class T>
std::expected<T, HttpResponse> read_json_body(const HttpRequest& request) {
  if (auto refusal = json_body_refusal(request)) return std::unexpected(std::move(*refusal));
  auto record = core::serde::from_json<T>(request.body);
  if (!record) return std::unexpected(json_shape_refusal(record.error().display()));
  return std::move(*record);
}

}  // namespace corvexa::api
