#pragma once
// Reads the wait a server asks for in the standard "retry-after" response
// header, as a number of seconds or as an HTTP date. Stateless; any thread.

#include <chrono>
#include <cstdint>
#include <optional>

#include "core/http/http_client.h"

namespace corvexa::llm {

// The longest wait the system takes from a provider: a Retry-After header or
// a quota's reset time naming anything later is held to this (a daily quota
// resets within it). A provider cannot park a call or a credential longer.
inline constexpr std::chrono::seconds kMaxProviderWait{std::chrono::hours(24)};

// The wait named by the "retry-after" header of `headers` (name compared
// without ASCII case), counted from `now`:
// - a decimal count of seconds (one optional leading "+"): that many seconds;
// - an RFC 2822 date and time (the HTTP date form): the time until then, or
//   zero when it is not in the future (dates are compared in seconds, so a
//   year as far out as 9999 is read correctly).
// Either is held to kMaxProviderWait. The header absent, a byte outside
// visible ASCII (tab allowed), a blank value, anything else unreadable:
// `default_ms` milliseconds (saturating at nanoseconds::max()).
std::chrono::nanoseconds parse_retry_after(const core::http::Headers& headers, std::uint64_t default_ms,
                                           std::chrono::system_clock::time_point now);
std::chrono::nanoseconds parse_retry_after(const core::http::Headers& headers, std::uint64_t default_ms);

// An RFC 2822 date and time ("Wed, 21 Oct 2026 07:28:00 GMT", the day name
// optional, seconds optional, zone "+hhmm", "-hhmm", "GMT", "UT", "UTC", "Z"
// or a North American zone name) as Unix seconds; none when unreadable or
// followed by anything.
std::optional<std::int64_t> parse_rfc2822_unix(std::string_view text);

// `d` as whole milliseconds, saturating at the largest unsigned 64-bit value;
// negative durations give 0.
std::uint64_t saturating_millis(std::chrono::nanoseconds d);

}  // namespace corvexa::llm
