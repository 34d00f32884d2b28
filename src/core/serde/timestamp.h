#pragma once

// RFC 3339 text of the timestamps records carry.
//
// Integration note: core/time (Timestamp, format_rfc3339, parse_rfc3339) is
// being written beside this codec; until it lands the codec keeps this small
// private copy with the same rules and texts. Timestamp here is the same type
// as core::Timestamp, so records need no change when the copy is dropped.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace corvexa::serde {

using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

namespace detail {

// UTC with the suffix "Z"; the fraction of a second is left out when zero,
// otherwise written with 3, 6 or 9 digits, the fewest that hold it exactly.
std::string format_rfc3339(Timestamp t);

// Reads YYYY-MM-DD, 'T' (or 't' or a space), hh:mm:ss, an optional fraction of
// any length (digits beyond the ninth dropped) and an offset "Z", "z", "+hh:mm"
// or "-hh:mm", converting to UTC. The error is one short line: "input contains
// invalid characters", "premature end of input", "input is out of range" or
// "trailing input".
std::expected<Timestamp, std::string> parse_rfc3339(std::string_view text);

// The current time.
Timestamp now_utc();

}  // namespace detail
}  // namespace corvexa::serde
