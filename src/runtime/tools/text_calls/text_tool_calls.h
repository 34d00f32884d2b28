#pragma once

// Reading tool calls that a model wrote into its reply text instead of
// issuing them as structured calls: the six tag pairs such markup uses, the
// small readers of JSON and parameter-element bodies, the test for a reply
// that is nothing but markup with its honest replacement, and the form a raw
// reply takes in a log line. recover_text_tool_calls (text_tool_recovery.h)
// builds on these.
//
// Every function is pure (apart from the log line of the _logged form), may
// be called from any thread, and works in time linear in its input.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "runtime/tools/text_calls/json_object_end.h"
#include "types/tool/tool.h"

namespace corvexa::runtime::tools::text_calls {

// One opener of tool-call markup and the closer that ends its block.
struct ToolCallTagPair {
  std::string_view opener;
  std::string_view closer;
};

// The six tag pairs, in the order the openers are tried.
inline constexpr std::array<ToolCallTagPair, 6> kToolCallTagPairs = {{
    {"<function=", "</function>"},
    {"<function>", "</function>"},
    {"<tool>", "</tool>"},
    {"[TOOL_CALL]", "[/TOOL_CALL]"},
    {"<tool_call>", "</tool_call>"},
    {"<|tool_call|>", "<|/tool_call|>"},
}};

// What replaces a reply that is only tool-call markup nobody could read.
inline constexpr std::string_view kUnrecoverableToolCallReply =
    "I tried to call a tool, but the call could not be parsed, so no action was performed. Please send the request "
    "again, or start a fresh session with /reset.";

// Bytes of a raw reply kept in a log line.
inline constexpr std::size_t kRawReplyLogBytes = 2000;

// True for an empty text, a text that an opener starts with (it may still
// grow into one), and a text that starts with an opener. Exact, byte for byte.
bool could_be_tool_call_opener(std::string_view text);


// A JSON object naming an offered tool, read as a call: the name under the
// first of "name", "function", "tool" that is present (it must be a string
// naming an offered tool, with no fall-back to a later key), the input under
// the first of "arguments", "parameters", "args", "input" (an empty object
// when none; a string value is parsed as JSON, an empty object when it does
// not parse). Nothing when the whole text is not one JSON object.
std::optional<std::pair<std::string, Json>> parse_json_tool_call_object(std::string_view text,
                                                                        std::span<const std::string> tool_names);

// Reads "<parameter=NAME>VALUE</parameter>" elements into an object, typing
// each value by the schema's "properties" entry ("number", "integer",
// "boolean"; anything else stays a string). Nothing when no element was read.
std::optional<Json> parse_parameter_style_body(std::string_view body, const Json* schema);

// The input schema of the first offered tool named exactly `name`; null when
// none is.
const Json* tool_input_schema(std::string_view name, std::span<const types::ToolDefinition> tools);

// True when the text, after leading white space, starts with an opener and
// nothing but white space is left once every markup block is removed.
bool is_markup_only_tool_call_reply(std::string_view text);

// kUnrecoverableToolCallReply when the text is markup only; otherwise the
// text itself.
std::string replace_unrecoverable_tool_call_reply(std::string_view text);

// The replacement when the text is markup only (logging one warning with the
// redacted, capped raw text); nothing otherwise.
std::optional<std::string> replace_unrecoverable_tool_call_reply_logged(std::string_view text,
                                                                        std::string_view radur_id,
                                                                        std::string_view session_id,
                                                                        std::uint32_t iteration);

// The text fit for a log record: personal data and secrets redacted, control
// characters turned into spaces, and when longer than `max_bytes` cut at a
// character boundary with "... [+<excess> bytes]" appended.
std::string redact_and_truncate_for_log(std::string_view text, std::size_t max_bytes);

}  // namespace corvexa::runtime::tools::text_calls
