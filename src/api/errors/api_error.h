#pragma once

// The one error value of the API's handlers and its JSON form:
//   {"error":{"code":C,"message":M,"request_id":R},"message":M,"code":C,"type":C,
//    "details":D,"request_id":R}
// with absent optional keys left out (never null), in exactly that order.
// Request logging completes the body on the way out (request id, default
// code), so values built here leave the request id empty.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/json.h"
#include "core/serde/describe.h"
#include "types/error.h"

namespace corvexa::api {

// The object written under "error"; built afresh for each write, never kept.
struct ApiErrorBody {
  std::optional<std::string> code;
  std::string message;
  std::optional<std::string> request_id;
};

constexpr auto serde_describe(serde::Tag<ApiErrorBody>) {
  using serde::field;
  using R = ApiErrorBody;
  return serde::record<R>("ApiErrorBody", field("code", &R::code).omit_if_none(), field("message", &R::message),
                          field("request_id", &R::request_id).omit_if_none());
}

// The message every scrubbed internal failure answers with.
inline constexpr std::string_view kInternalServerError = "Internal server error";
inline constexpr std::string_view kServiceUnavailable = "Service unavailable";

// A plain value made for one failing request.
struct ApiErrorResponse {
  ApiErrorResponse() = default;

  std::string message;
  std::optional<std::string> code;
  // Written under "type"; every builder that sets the code sets it to the same text.
  std::optional<std::string> type;
  std::optional<std::string> request_id;
  std::optional<Json> details;
  std::uint16_t status = 500;

  // Status with the message as given; every optional field empty.
  static ApiErrorResponse bad_request(std::string message) { return {std::move(message), 400}; }
  static ApiErrorResponse unauthorized(std::string message) { return {std::move(message), 401}; }
  static ApiErrorResponse forbidden(std::string message) { return {std::move(message), 403}; }
  static ApiErrorResponse not_found(std::string message) { return {std::move(message), 404}; }
  static ApiErrorResponse conflict(std::string message) { return {std::move(message), 409}; }
  // 500 with the message used as given: for texts already safe to show. Hand
  // internal failures to internal_scrub instead.
  static ApiErrorResponse internal(std::string message) { return {std::move(message), 500}; }
  // `status` and `message`, with code and type both set to `code`.
  static ApiErrorResponse make(std::uint16_t status, std::string code, std::string message) {
    return ApiErrorResponse{std::move(message), status}.with_code(std::move(code));
  }

  // Sets code and type to `new_code`, replacing both.
  ApiErrorResponse with_code(std::string new_code) && {
    type = new_code;
    code = std::move(new_code);
    return std::move(*this);
  }
  ApiErrorResponse with_details(Json new_details) && {
    details = std::move(new_details);
    return std::move(*this);
  }
  ApiErrorResponse with_status(std::uint16_t new_status) && {
    status = new_status;
    return std::move(*this);
  }

  // The JSON form as a value (keys in the order above).
  Json to_json() const;
  // The JSON form as compact text: the body of the HTTP answer, whose
  // content type is kContentType.
  std::string to_json_text() const;
  // The status together with the JSON form.
  std::pair<std::uint16_t, Json> into_json_tuple() && { return {status, to_json()}; }

  static constexpr std::string_view kContentType = "application/json";

 private:
  ApiErrorResponse(std::string text, std::uint16_t code_status) : message(std::move(text)), status(code_status) {}
};

// The status and code a kernel error kind answers with.
std::uint16_t kernel_op_status(types::CorvexaError::Kind kind);
std::string_view kernel_op_code(types::CorvexaError::Kind kind);

// A kernel error as an answer: 4xx kinds carry the error's own English text,
// 5xx kinds are logged and answer "Service unavailable" (503) or "Internal
// server error"; code and type are the kind's code.
ApiErrorResponse from_corvexa_error(const types::CorvexaError& error);

// Logs `text` at level error and answers 500 "Internal server error", so that
// no internal detail reaches a client.
ApiErrorResponse internal_scrub_text(std::string_view text);

// As above for any error with a readable text (a CorvexaError, a
// KernelError, an error code, an exception, a plain text ...).
template <class E>
ApiErrorResponse internal_scrub(const E& error) {
  if constexpr (std::is_convertible_v<const E&, std::string_view>) {
    return internal_scrub_text(std::string_view(error));
  } else {
    return internal_scrub_text(types::display_of(error));
  }
}

}  // namespace corvexa::api
