#pragma once

// The one error type of the built-in tool handlers: a small closed set of
// kinds, each with a fixed display text, so the model always reads a failure
// in the same words; and the conversion of a handler's typed answer into the
// ToolResult the model receives. Plain values; any thread may use them.

#include <cstdint>
#include <expected>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/json.h"
#include "types/error.h"
#include "types/tool/tool.h"

namespace corvexa::runtime::tools {

class ToolError {
 public:
  // In declaration order; the order is the kind number.
  enum class Kind : std::uint8_t {
    MissingParameter,
    InvalidParameter,
    Unavailable,
    NotFound,
    PermissionDenied,
    Upstream,
    Serialization,
    Internal,
  };

  // "Missing required parameter '{name}'"
  static ToolError missing_parameter(std::string_view name);
  // "Invalid parameter '{name}': {reason}"
  static ToolError invalid_parameter(std::string_view name, std::string reason);
  // "{what} unavailable"
  static ToolError unavailable(std::string_view what);
  // "{kind} '{name}' not found"
  static ToolError not_found(std::string_view kind, std::string name);
  // "Permission denied: {reason}"
  static ToolError permission_denied(std::string reason);
  // "Upstream error: {display of error}", the error kept as the source.
  static ToolError upstream(types::CorvexaError error);
  template <types::ErrorValue E>
  static ToolError upstream_from(E error) {
    std::string message = types::display_of(error);
    return ToolError(Kind::Upstream, std::move(message), types::make_source(std::move(error)));
  }
  // "Upstream error: {message}", without a source.
  static ToolError upstream_msg(std::string message);
  // "Serialization error: {display of error}", the error kept as the source.
  static ToolError serialization(const Json::exception& error);
  // "Internal error: {message}"
  static ToolError internal(std::string message);

  Kind kind() const { return kind_; }
  // The parameter name, the missing thing, the kind of thing, or the message.
  const std::string& subject() const { return subject_; }
  // The reason of InvalidParameter, the name of NotFound; empty otherwise.
  const std::string& detail() const { return detail_; }
  // The underlying error of Upstream and Serialization, or null.
  const types::ErrorSource* source() const { return source_.get(); }

  std::string display() const;

 private:
  ToolError(Kind kind, std::string subject, types::SourcePtr source = {}, std::string detail = {})
      : kind_(kind), subject_(std::move(subject)), detail_(std::move(detail)), source_(std::move(source)) {}

  Kind kind_;
  std::string subject_;
  std::string detail_;
  std::shared_ptr<const types::ErrorSource> source_;
};

// What a typed handler answers: the text for the model, or a ToolError.
using ToolOutcome = std::expected<std::string, ToolError>;

// Success: content = the text, status Completed. Failure: content
// "Error: {display}", is_error, status Denied for PermissionDenied and Error
// for every other kind.
types::ToolResult tool_result_from_typed(std::string tool_use_id, ToolOutcome outcome);

// "Error: {display}": the text a failed tool call hands the model.
std::string error_text(const ToolError& error);

// tool_result_from_typed of a failure.
types::ToolResult tool_result_from_error(std::string tool_use_id, ToolError error);

// The error of a tool that acts for the calling agent but was called
// without its id: MissingParameter naming "radur_id" (never the tool).
ToolError caller_radur_id_missing(std::string_view tool_name);

// The text of the required string `key` of a tool's input; MissingParameter
// for `key` when the input is no object or the value is absent or no string.
std::expected<std::string, ToolError> required_text(const Json& input, std::string_view key);

}  // namespace corvexa::runtime::tools
