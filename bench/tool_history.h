#pragma once

// A history of tool exchanges for the context benchmarks: `exchanges` rounds
// of a user question, a tool call, its result of `result_chars` characters
// and an answer (four messages each).

#include <cstdint>
#include <string>
#include <vector>

#include "types/message/message.h"

namespace bench {

inline std::vector<corvexa::types::Message> tool_exchange_history(std::int64_t exchanges, std::size_t result_chars) {
  using corvexa::types::ContentBlock;
  using corvexa::types::Message;
  using corvexa::types::MessageContent;
  using corvexa::types::Role;
  std::vector<Message> out;
  for (std::int64_t i = 0; i < exchanges; ++i) {
    const std::string id = "call_" + std::to_string(i);
    Message q;
    q.content = "question " + std::to_string(i);
    Message call;
    call.role = Role::Assistant;
    call.content = MessageContent::Blocks{ContentBlock::ToolUse{id, "lookup", corvexa::Json::object(), std::nullopt}};
    ContentBlock::ToolResult r;
    r.tool_use_id = id;
    r.tool_name = "lookup";
    r.content = std::string(result_chars, 'r');
    Message result;
    result.content = MessageContent::Blocks{r};
    Message answer;
    answer.role = Role::Assistant;
    answer.content = "answer " + std::to_string(i);
    out.insert(out.end(), {q, call, result, answer});
  }
  return out;
}

}  // namespace bench
