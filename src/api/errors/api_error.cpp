#include "api/errors/api_error.h"

#include "core/log.h"
#include "core/serde/serde.h"

namespace corvexa::api {
namespace {

// The JSON form, declared once so that the writer keeps the key order.
struct ApiErrorWire {
  ApiErrorBody error;
  std::string message;
  std::optional<std::string> code;
  std::optional<std::string> type;
  std::optional<Json> details;
  std::optional<std::string> request_id;
};

constexpr auto serde_describe(serde::Tag<ApiErrorWire>) {
  using serde::field;
  using R = ApiErrorWire;
  return serde::record<R>("ApiErrorResponse", field("error", &R::error), field("message", &R::message),
                          field("code", &R::code).omit_if_none(), field("type", &R::type).omit_if_none(),
                          field("details", &R::details).omit_if_none(),
                          field("request_id", &R::request_id).omit_if_none())
      .named_only_form();
}

ApiErrorWire wire_of(const ApiErrorResponse& e) {
  return ApiErrorWire{ApiErrorBody{e.code, e.message, e.request_id}, e.message, e.code, e.type, e.details,
                      e.request_id};
}

}  // namespace

Json ApiErrorResponse::to_json() const { return serde::to_json_value(wire_of(*this)); }

std::string ApiErrorResponse::to_json_text() const { return serde::to_json(wire_of(*this)); }

namespace {

struct KernelOpAnswer {
  std::uint16_t status;
  std::string_view code;
};

KernelOpAnswer kernel_op_answer(types::CorvexaError::Kind kind) {
  using K = types::CorvexaError::Kind;
  switch (kind) {
    case K::RadurNotFound:
    case K::SessionNotFound:
    case K::ResourceNotFound:
      return {404, "not_found"};
    case K::CapabilityDenied:
      return {403, "capability_denied"};
    case K::AuthDenied:
      return {403, "forbidden"};
    case K::QuotaExceeded:
      return {429, "quota_exceeded"};
    case K::InvalidState:
    case K::ManifestParse:
    case K::InvalidInput:
      return {400, "invalid_input"};
    case K::Conflict:
      return {409, "conflict"};
    case K::ShuttingDown:
    case K::Unavailable:
      return {503, "service_unavailable"};
    case K::Serialization:
      return {500, "serialize_failed"};
    // An agent that already exists on spawn means the kernel's own bookkeeping
    // went wrong, not a conflict the client can resolve: it stays a 500.
    case K::RadurAlreadyExists:
    case K::Memory:
    case K::ToolExecution:
    case K::LlmDriver:
    case K::Config:
    case K::Sandbox:
    case K::Network:
    case K::MaxIterationsExceeded:
    case K::BootFailed:
    case K::Io:
    case K::Internal:
    case K::MeteringError:
    case K::RepeatedToolFailures:
    case K::ContentFiltered:
      break;
  }
  return {500, "internal_error"};
}

}  // namespace

std::uint16_t kernel_op_status(types::CorvexaError::Kind kind) { return kernel_op_answer(kind).status; }

std::string_view kernel_op_code(types::CorvexaError::Kind kind) { return kernel_op_answer(kind).code; }

ApiErrorResponse from_corvexa_error(const types::CorvexaError& error) {
  const std::uint16_t status = kernel_op_status(error.kind());
  const std::string_view code = kernel_op_code(error.kind());
  std::string message;
  if (status >= 500 && status <= 599) {
    core::log::event(core::log::Level::Error, "kernel error scrubbed before response",
                     {{"target", "corvexa_api::error"}, {"error", error.display()}, {"code", code}});
    message = status == 503 ? kServiceUnavailable : kInternalServerError;
  } else {
    message = error.display();
  }
  return ApiErrorResponse::make(status, std::string(code), std::move(message));
}

ApiErrorResponse internal_scrub_text(std::string_view text) {
  core::log::event(core::log::Level::Error, "internal error scrubbed before response",
                   {{"target", "corvexa_api::types"}, {"error", text}});
  return ApiErrorResponse::internal(std::string(kInternalServerError));
}

}  // namespace corvexa::api
