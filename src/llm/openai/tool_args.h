#pragma once
// Turning a tool call's argument text, as chat-completions providers write
// it, into the JSON object a tool is handed. Pure functions (apart from their
// warnings); any thread.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "core/json.h"

namespace corvexa::llm::openai {

// The argument text as one JSON value: an empty object for blank text; the
// first balanced object when a valid object is followed by other text; the
// JSON reader's error text otherwise.
std::expected<Json, std::string> parse_tool_args(std::string_view text);

// Makes an object of any value: objects unchanged, null an empty object, a
// string holding an object that object, anything else wrapped as
// {"raw_input": value}.
Json ensure_object(Json value);

// The marker object standing in for argument text that did not parse
// ({"__args_truncated": true, "__error": ...}); `length` is the byte length of
// the text.
Json malformed_tool_input(std::string_view parse_error, std::size_t length);

// parse_tool_args then ensure_object, or the marker on a parse failure, after
// logging `warning` with the tool name, the text's length and the error.
Json tool_input_from_arguments(std::string_view arguments, std::string_view tool_name, std::string_view warning);

}  // namespace corvexa::llm::openai
