/*
 * Builds the failures of tool handlers and turns them into what the model reads. Each factory
 * fills the subject and, for two kinds, the detail; display() joins them into the fixed sentence
 * of the kind, and error_text puts "Error: " in front. tool_result_from_typed passes a success
 * straight through and sends a failure to tool_result_from_error, so both routes word a failure
 * alike.
 */
#include "runtime/tools/tool_error.h"

#include <fmt/format.h>

#include "core/log.h"

namespace corvexa::runtime::tools {

ToolError ToolError::missing_parameter(std::string_view name) {
  return ToolError(Kind::MissingParameter, std::string(name));
}

ToolError ToolError::invalid_parameter(std::string_view name, std::string reason) {
  return ToolError(Kind::InvalidParameter, std::string(name), {}, std::move(reason));
}

ToolError ToolError::unavailable(std::string_view what) { return ToolError(Kind::Unavailable, std::string(what)); }

ToolError ToolError::not_found(std::string_view kind, std::string name) {
  // The kind of thing goes into the subject and its name into the detail, the order display()
  // relies on: "Skill" and "x" read "Skill 'x' not found".
  return ToolError(Kind::NotFound, std::string(kind), {}, std::move(name));
}

ToolError ToolError::permission_denied(std::string reason) {
  return ToolError(Kind::PermissionDenied, std::move(reason));
}

// The template in the header takes the display text before it moves the error into the source; the
// other order would read a moved-from value.
ToolError ToolError::upstream(types::CorvexaError error) { return upstream_from(std::move(error)); }

ToolError ToolError::upstream_msg(std::string message) { return ToolError(Kind::Upstream, std::move(message)); }

ToolError ToolError::serialization(const Json::exception& error) {
  // The source is a runtime_error holding the same text, not the JSON exception itself, so its
  // type and id are not kept.
  return ToolError(Kind::Serialization, error.what(), types::make_source(std::runtime_error(error.what())));
}

ToolError ToolError::internal(std::string message) { return ToolError(Kind::Internal, std::move(message)); }

std::string ToolError::display() const {
  // There is no default case, so compilers that check enum switches can point out a kind without a
  // text. The return after the switch covers only values outside the enum.
  switch (kind_) {
    case Kind::MissingParameter:
      return fmt::format("Missing required parameter '{}'", subject_);
    case Kind::InvalidParameter:
      return fmt::format("Invalid parameter '{}': {}", subject_, detail_);
    case Kind::Unavailable:
      return fmt::format("{} unavailable", subject_);
    case Kind::NotFound:
      return fmt::format("{} '{}' not found", subject_, detail_);
    case Kind::PermissionDenied:
      return "Permission denied: " + subject_;
    case Kind::Upstream:
      return "Upstream error: " + subject_;
    case Kind::Serialization:
      return "Serialization error: " + subject_;
    case Kind::Internal:
      return "Internal error: " + subject_;
  }
  return subject_;
}

types::ToolResult tool_result_from_typed(std::string tool_use_id, ToolOutcome outcome) {
  if (outcome) return types::ToolResult::ok(std::move(tool_use_id), std::move(*outcome));
  return tool_result_from_error(std::move(tool_use_id), std::move(outcome.error()));
}

std::string error_text(const ToolError& error) { return "Error: " + error.display(); }

types::ToolResult tool_result_from_error(std::string tool_use_id, ToolError error) {
  // The kind is read and the text built from the error before it goes away; only PermissionDenied
  // leads to Denied, which the metrics count as "approval_denied" instead of "hard_error".
  const bool denied = error.kind() == ToolError::Kind::PermissionDenied;
  return types::ToolResult::with_status(std::move(tool_use_id), error_text(error),
                                        denied ? types::ToolExecutionStatus::Denied
                                               : types::ToolExecutionStatus::Error);
}

ToolError caller_radur_id_missing(std::string_view tool_name) {
  // The returned error does not say which tool was called, so this log line is where the tool's
  // name is kept.
  core::log::event(core::log::Level::Debug, "caller radur_id missing — surfaced as MissingParameter to the LLM",
                   {{"target", "corvexa_runtime::tool_runner"}, {"tool", tool_name}});
  return ToolError::missing_parameter("radur_id");
}

std::expected<std::string, ToolError> required_text(const Json& input, std::string_view key) {
  const auto found = input.is_object() ? input.find(key) : input.end();
  // The object test comes first, so the iterator is only examined for an object. Nothing is
  // converted: null or the number 5 counts as missing, while an empty string is accepted and left
  // to the handler to judge.
  if (!input.is_object() || found == input.end() || !found->is_string()) {
    return std::unexpected(ToolError::missing_parameter(key));
  }
  return found->get<std::string>();
}

}  // namespace corvexa::runtime::tools
