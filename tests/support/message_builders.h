#pragma once

// Untimed messages for history tests: plain texts and one-block tool calls
// and results, so that two built alike compare equal (also as JSON).

#include <string>

#include "types/message/message.h"

namespace corvexa::testing {

inline types::Message plain_message(types::Role role, std::string text) {
  types::Message m;
  m.role = role;
  m.content = std::move(text);
  return m;
}

// An assistant message calling "lookup" with the id.
inline types::Message tool_call_message(std::string id) {
  types::Message m;
  m.role = types::Role::Assistant;
  m.content = types::MessageContent::Blocks{
      types::ContentBlock::ToolUse{std::move(id), "lookup", Json::object(), std::nullopt}};
  return m;
}

// A user message answering the call with the id by "ok".
inline types::Message tool_result_message(std::string id) {
  types::Message m;
  m.role = types::Role::User;
  types::ContentBlock::ToolResult r;
  r.tool_use_id = std::move(id);
  r.tool_name = "lookup";
  r.content = "ok";
  m.content = types::MessageContent::Blocks{r};
  return m;
}

}  // namespace corvexa::testing
