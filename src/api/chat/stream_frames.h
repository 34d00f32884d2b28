#pragma once

// The frames a streamed turn's events become on the chat socket, and the
// text helpers around them: think blocks taken out of a reply and user text
// cleaned of control characters. All pure and safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "llm/stream_event.h"

namespace corvexa::api::chat {

// How much of tool traffic a connection sees; a stored byte other than 0
// and 1 counts as Full.
enum class VerboseLevel : std::uint8_t { Off = 0, On = 1, Full = 2 };
VerboseLevel verbose_level_of(std::uint8_t stored);

// The frame for one event other than a text delta, or nothing for an event
// the client does not see at this level.
std::optional<Json> map_stream_event(const llm::StreamEvent& event, VerboseLevel verbose, bool show_thinking);

// The text without its "<think>...</think>" blocks; an unclosed block runs
// to the end. Not trimmed.
std::string strip_think_tags(std::string_view text);
// The trimmed non-empty contents of the think blocks joined by "\n\n"; none
// when there are none.
std::optional<std::string> extract_think_content(std::string_view text);
// The text without C0 controls (except tab and line feed), DEL and C1
// controls, trimmed of Unicode white space.
std::string sanitize_text(std::string_view text);

// The first `max_chars` characters (Unicode scalar values) of UTF-8 `text`.
std::string_view cut_chars(std::string_view text, std::size_t max_chars);

}  // namespace corvexa::api::chat
