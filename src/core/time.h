#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace corvexa::core {

// A point in time, UTC, at nanosecond resolution. The range is that of a signed
// 64-bit nanosecond count around 1970: 1677-09-21 to 2262-04-11.
using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

// The current time from the system clock.
Timestamp now_utc();

// RFC 3339 text in UTC ending in "Z", such as 2025-03-01T09:30:00Z. The
// fraction of a second is left out when zero, otherwise written with 3 digits
// when it is whole milliseconds, 6 when whole microseconds, else 9.
std::string format_rfc3339(Timestamp t);

// The same text with the offset written as "+00:00" in place of "Z".
std::string format_rfc3339_offset(Timestamp t);

// RFC 3339 text in UTC with exactly nine fraction digits and "Z", such as
// 2025-01-02T03:04:05.000000000Z: a fixed form for texts that are hashed or
// compared, where the shortest form above would make equal instants differ.
std::string format_rfc3339_nanos(Timestamp t);

// Why a text could not be read as an RFC 3339 date-time. A plain value.
class TimeError {
 public:
  enum class Kind : std::uint8_t {
    InvalidCharacters,  // a character that the format does not allow where it stands
    PrematureEnd,       // the text stops before the date-time is complete
    OutOfRange,         // a field, or the whole instant, is outside its range
    TrailingInput,      // something follows a complete date-time
  };

  explicit TimeError(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  // One short English line, such as "premature end of input".
  std::string display() const;
  friend bool operator==(const TimeError&, const TimeError&) = default;

 private:
  Kind kind_;
};

// Reads an RFC 3339 date-time: YYYY-MM-DD, a separator 'T', 't' or ' ',
// hh:mm:ss, an optional fraction of one or more digits, and an offset "Z", "z",
// "+hh:mm" or "-hh:mm"; the answer is converted to UTC. Digits of the fraction
// beyond the ninth are accepted and dropped (truncated), since nanoseconds are
// all a Timestamp holds. A leap second (second 60) is read as the last
// nanosecond of the second before it, as UTC-to-system-time conversion does.
// Dates are proleptic Gregorian; an instant outside the Timestamp range, a day
// the month does not have or a field beyond its bounds is OutOfRange.
std::expected<Timestamp, TimeError> parse_rfc3339(std::string_view text);

}  // namespace corvexa::core
