#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/serde/describe.h"
#include "types/tool/tool_execution_status.h"

// The records through which a tool is offered to a model, called by it and
// answered. Plain values: copies are deep and share nothing, and any thread
// may use a record it owns.
namespace corvexa::types {

// A tool as the model sees it. Written to JSON as {"name", "description",
// "input_schema"}, all three always present (a null schema included).
struct ToolDefinition {
  std::string name;         // as the model must write it in a call
  std::string description;  // shown to the model
  Json input_schema;        // JSON Schema of the arguments, normally an object schema

  friend bool operator==(const ToolDefinition&, const ToolDefinition&) = default;
};

constexpr auto serde_describe(serde::Tag<ToolDefinition>) {
  using serde::field;
  return serde::record<ToolDefinition>("ToolDefinition", field("name", &ToolDefinition::name),
                                       field("description", &ToolDefinition::description),
                                       field("input_schema", &ToolDefinition::input_schema));
}

// One call a model asked for. It lives only in memory (completion responses,
// the agent loop); a stored conversation keeps it as a tool-use content block,
// so it has no serialized form of its own.
struct ToolCall {
  std::string id;    // as the provider issued it; the answer repeats it as tool_use_id
  std::string name;  // as the model wrote it (tool dispatch may still map it)
  Json input;        // the arguments

  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

// The answer to one call: the text handed back to the model, its flags and
// status, and a few optional companions. Written to JSON with its keys in
// declaration order; the last four only when present, never as null.
struct ToolResult {
  std::string tool_use_id;  // the id of the ToolCall answered
  std::string content;      // the text handed back to the model
  bool is_error = false;
  ToolExecutionStatus status = ToolExecutionStatus::Completed;
  std::optional<std::string> approval_request_id;  // while the call waits for a human decision
  std::optional<std::string> tool_name;            // beside a result that waits for approval
  std::optional<std::string> owner_notice;         // a private notice for the agent's owner
  std::optional<ToolDefinition> loaded_tool;       // what a tool-loading call made available

  // A successful call: not an error, status Completed.
  static ToolResult ok(std::string tool_use_id, std::string content);
  // A failed call: `content` is the error text; status Error.
  static ToolResult error(std::string tool_use_id, std::string content);
  // A call parked for approval under `request_id`: the content is the notice
  // the model reads meanwhile (approval_notice), not an error.
  static ToolResult waiting_approval(std::string tool_use_id, std::string request_id, std::string tool_name);
  // A result of any status; is_error follows the status (sets_error_flag).
  static ToolResult with_status(std::string tool_use_id, std::string content, ToolExecutionStatus status);

  friend bool operator==(const ToolResult&, const ToolResult&) = default;
};

// The text a model reads as the result of a call that waits for approval:
// "Tool '<tool>' requires human approval. Request submitted (ID: <id>).
// Continue with other tasks — you will be notified when resolved."
std::string approval_notice(std::string_view tool_name, std::string_view request_id);

constexpr auto serde_describe(serde::Tag<ToolResult>) {
  using serde::field;
  using R = ToolResult;
  return serde::record<R>("ToolResult", field("tool_use_id", &R::tool_use_id), field("content", &R::content),
                          field("is_error", &R::is_error), field("status", &R::status),
                          field("approval_request_id", &R::approval_request_id).omit_if_none(),
                          field("tool_name", &R::tool_name).omit_if_none(),
                          field("owner_notice", &R::owner_notice).omit_if_none(),
                          field("loaded_tool", &R::loaded_tool).omit_if_none())
      .defaults_from_record();
}

}  // namespace corvexa::types
