#pragma once
// The quota a provider reports in the rate-limit headers of one response,
// read into five buckets: requests and tokens per minute and per hour, and
// input tokens per minute. Both the "x-ratelimit-" headers of OpenAI-style
// providers and the "anthropic-ratelimit-" headers are understood, with reset
// times written as seconds, an ISO 8601 time duration, an RFC 3339 timestamp
// or an HTTP date. A snapshot is a plain value; every function here is pure
// apart from reading the clocks, and may be called from any thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/http/http_client.h"

namespace corvexa::llm {

// One quota. A limit of 0 means the response did not report this bucket.
struct RateLimitBucket {
  std::uint64_t limit = 0;
  std::uint64_t remaining = 0;
  // Seconds from captured_at until the quota resets; 0.0 when not reported
  // or unreadable; never negative nor beyond kMaxProviderWait.
  double reset_after_secs = 0.0;
  std::chrono::steady_clock::time_point captured_at{};
};

// The share of a bucket's limit beyond which has_warning speaks up.
inline constexpr double kRateLimitWarningRatio = 0.8;

struct RateLimitSnapshot {
  RateLimitBucket requests_per_minute;
  RateLimitBucket requests_per_hour;
  RateLimitBucket tokens_per_minute;
  RateLimitBucket tokens_per_hour;
  RateLimitBucket input_tokens_per_minute;

  // The snapshot of a response's headers; none when no header name begins
  // with "x-ratelimit-" or "anthropic-ratelimit-". Names compare without
  // ASCII case, a repeated header keeps its first value, a value holding a
  // byte outside visible ASCII (tab allowed) is ignored, and unreadable
  // values read as 0.
  static std::optional<RateLimitSnapshot> from_headers(const core::http::Headers& headers);

  // True when some reported bucket is more than 80 % used, or reports more
  // remaining than its limit.
  bool has_warning() const;

  // "Rate Limits:" then one line per bucket with a 20-cell bar, and the
  // warning lines after an empty line; no line feed at the end. Time left is
  // counted from captured_at, so a snapshot shown later shows less.
  std::string display() const;
};

// 999 -> "999", 1000 -> "1.0K", 1500000 -> "1.5M".
std::string fmt_count(std::uint64_t count);
// 59.9 -> "59s", 61 -> "1m 1s", 3660 -> "1h 1m"; negative counts as 0.
std::string fmt_seconds(double seconds);

// A non-empty run of ASCII digits with at most one ".", neither first nor
// last, as a finite double; none otherwise.
std::optional<double> parse_nonnegative_decimal(std::string_view text);
// The leading run of digits and "." and the rest (the zone of a timestamp).
std::pair<std::string_view, std::string_view> split_sec_and_tz(std::string_view text);
// "Z", "z" or "+hh:mm" / "-hh:mm" (hours to 23, minutes to 59) in seconds.
std::optional<double> parse_tz_offset(std::string_view text);
// Days from 1970-01-01 to the proleptic Gregorian date (negative before it);
// none for a month outside 1 to 12 or a day the month does not have.
std::optional<std::int64_t> days_since_epoch(std::int64_t year, std::int64_t month, std::int64_t day);
// "Jan" -> 1 ... "Dec" -> 12, exactly these capitalisations.
std::optional<int> month_name_to_num(std::string_view name);

// The seconds from `now` until the reset a header value names (trimmed):
// plain seconds, "PT1M30S", an RFC 3339 timestamp or an IMF-fixdate HTTP
// date, held to kMaxProviderWait (llm/retry_after.h); 0.0 for anything
// unreadable or already past.
double read_reset_value(std::string_view value, std::chrono::system_clock::time_point now);

}  // namespace corvexa::llm
