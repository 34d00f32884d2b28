#pragma once
// The AWS Bedrock Converse wire format: the request body built from a
// CompletionRequest (with its tool results repaired so each user turn
// answers exactly the tool uses before it), and the reading of a reply and
// of an error body. Pure apart from log lines; any thread.

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/json.h"
#include "llm/completion.h"
#include "llm/llm_driver.h"

namespace corvexa::llm::bedrock {

inline constexpr std::string_view kRelocatedPlaceholder = "[prior tool results relocated]";
inline constexpr std::string_view kRemovedPlaceholder = "[prior tool results removed]";
inline constexpr std::string_view kLostResult = "[Tool execution was interrupted or lost]";
// The most characters of a reply body quoted in its Parse error.
inline constexpr std::size_t kQuotedBodyChars = 200;

// The converted history: an array of {"role", "content": [blocks]}.
Json convert_messages(const CompletionRequest& request);

// The ids of the tool uses of the assistant message just before `index`.
std::set<std::string> preceding_tool_use_ids(const Json& messages, std::size_t index);

// Moves each tool result to the user turn after the assistant message that
// issued its tool use.
void relocate_stray_tool_results(Json& messages);

// Drops results that answer nothing before them and duplicates, answers
// every unanswered tool use with an error result, fills emptied turns.
void validate_bedrock_tool_pairing(Json& messages);

// The whole body of one Converse call.
Json build_converse_request(const CompletionRequest& request);

// The response of a 2xx body, or its Parse error.
CompletionResult read_converse_reply(std::string_view body);

// The "message" of an error body, or nothing.
std::optional<std::string> error_message(std::string_view body);

}  // namespace corvexa::llm::bedrock
