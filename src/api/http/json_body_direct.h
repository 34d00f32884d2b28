#pragma once

// read_json_body for the bodies of the busiest routes (the message that starts
// a turn): the record is read straight from the body's text where the record
// codec can (core/serde/json_direct.h), with the same answers, texts and
// positions as read_json_body gives.

#include <expected>
#include <utility>

#include "api/http/json_body.h"
#include "core/serde/json_direct.h"

namespace corvexa::api {

// A request's JSON body as a T: the refusal of json_body_refusal, or the 422
// of json_shape_refusal naming what the record's reader refused.
template <class T>
std::expected<T, HttpResponse> read_json_body_direct(const HttpRequest& request) {
  if (auto refusal = json_body_refusal(request)) return std::unexpected(std::move(*refusal));
  auto record = core::serde::from_json_direct<T>(request.body);
  if (!record) return std::unexpected(json_shape_refusal(record.error().display()));
  return std::move(*record);
}

}  // namespace corvexa::api
