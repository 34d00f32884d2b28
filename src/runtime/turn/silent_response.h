#pragma once

// Recognising a reply that says "no reply": the silent markers ("NO_REPLY",
// "[no reply needed]" and their variants) an agent answers with when it
// chooses not to speak. Turns, the session clean-up and the channel bridge
// must agree on them, so every test goes through is_silent_response.
//
// Two rule versions exist: the current rules (case folded, trailing
// punctuation and non-ASCII characters ignored) and the legacy rules (exact
// case, suffix on a word boundary). CORVEXA_SILENT_V2 set to "0", "no", "off"
// or "false" (any ASCII case, not trimmed) selects the legacy ones; it is
// read once per process. Every function is pure and safe from any thread, and
// reads only the end of its text (plus its leading white space).

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvexa::runtime::turn {

// Why a turn ended without a reply, as structured log events print it.
enum class SilentReason : std::uint8_t { NoReply, NotAddressed, PolicyBlock, PromptRegurgitated };

// The name a log event prints for `reason`.
std::string_view display_name(SilentReason reason);

// True when `text` is a silent marker under the rules this process uses.
bool is_silent_response(std::string_view text);

// The same under the rule version given (true: the current rules).
bool is_silent_response_with_rules(std::string_view text, bool v2_rules);

// The legacy suffix test: `haystack` ends with `needle` and is exactly it, or
// the character before it is neither alphanumeric (Unicode) nor "_".
bool legacy_ends_with_boundary(std::string_view haystack, std::string_view needle);

// Which rule version a value of CORVEXA_SILENT_V2 selects (true: current).
bool silent_v2_from_env_value(const std::optional<std::string>& value);

// The rule version of this process, computed on first use.
bool silent_v2_enabled();

}  // namespace corvexa::runtime::turn
