/*
 * Reads the rate-limit headers of a response into a snapshot of five buckets and renders it as
 * text with usage bars and warnings. from_headers builds a lookup by lowercased name, fills the
 * buckets along kBuckets, lets Anthropic's headers replace two of them, and stamps the capture
 * time last. Reset values may be seconds, a duration or a date; read_reset_value brings them to
 * seconds from now. The wall clock is used just for that conversion, and time_left then counts
 * down on the steady clock. has_warning and display walk the same table, so its order is also the
 * display order.
 */
#include "llm/rate_limit_snapshot.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "core/text.h"
#include "llm/retry_after.h"

namespace corvexa::llm {

namespace {

using Lookup = std::map<std::string, std::string_view, std::less<>>;

constexpr std::string_view kOpenAiPrefix = "x-ratelimit-";
constexpr std::string_view kAnthropicPrefix = "anthropic-ratelimit-";
// Width of the usage bar, so one cell stands for 5 percent.
constexpr int kBarCells = 20;
// Length of the shortest form, "1970-01-01T00:00:00Z". rfc3339_instant reads fixed positions up to
// 18 without a length test of its own and depends on this minimum.
constexpr std::size_t kRfc3339MinLength = 20;
constexpr std::size_t kImfFixdateLength = 29;

// Names must be in lower case, since the lookup holds lowercased names and compares them exactly.
struct BucketHeaders {
  std::string_view limit;
  std::string_view remaining;
  std::string_view reset;
};

// The headers of each bucket and its label, in display order.
struct BucketRow {
  // A pointer to member, so that one loop can read, stamp, test and print the buckets in place of
  // a copy of the code for each.
  RateLimitBucket RateLimitSnapshot::*bucket;
  BucketHeaders headers;
  std::string_view label;  // 13 characters
};

constexpr std::array<BucketRow, 5> kBuckets = {{
    {&RateLimitSnapshot::requests_per_minute,
     {"x-ratelimit-limit-requests", "x-ratelimit-remaining-requests", "x-ratelimit-reset-requests"},
     "Requests/min "},
    {&RateLimitSnapshot::requests_per_hour,
     {"x-ratelimit-limit-requests-1h", "x-ratelimit-remaining-requests-1h", "x-ratelimit-reset-requests-1h"},
     "Requests/hr  "},
    {&RateLimitSnapshot::tokens_per_minute,
     {"x-ratelimit-limit-tokens", "x-ratelimit-remaining-tokens", "x-ratelimit-reset-tokens"},
     "Tokens/min   "},
    {&RateLimitSnapshot::tokens_per_hour,
     {"x-ratelimit-limit-tokens-1h", "x-ratelimit-remaining-tokens-1h", "x-ratelimit-reset-tokens-1h"},
     "Tokens/hr    "},
    {&RateLimitSnapshot::input_tokens_per_minute,
     {"anthropic-ratelimit-input-tokens-limit", "anthropic-ratelimit-input-tokens-remaining",
      "anthropic-ratelimit-input-tokens-reset"},
     "Input tok/min"},
}};

// Anthropic's own requests and tokens headers take over two buckets when
// their limit reads as a non-zero count.
struct Takeover {
  // Replaces the bucket as a whole, so a limit from one header family is not mixed with a
  // remaining count from the other.
  RateLimitBucket RateLimitSnapshot::*bucket;
  BucketHeaders headers;
};
constexpr std::array<Takeover, 2> kAnthropicTakeovers = {{
    {&RateLimitSnapshot::requests_per_minute,
     {"anthropic-ratelimit-requests-limit", "anthropic-ratelimit-requests-remaining",
      "anthropic-ratelimit-requests-reset"}},
    {&RateLimitSnapshot::tokens_per_minute,
     {"anthropic-ratelimit-tokens-limit", "anthropic-ratelimit-tokens-remaining", "anthropic-ratelimit-tokens-reset"}},
}};

// Accepts tab and 0x20 to 0x7E. from_headers skips a header with any other byte entirely, as if it
// had not been sent.
bool is_visible_ascii(std::string_view value) {
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives 0 for a header that is missing, empty, negative, too large for 64 bits or followed by
// other characters ("1,000"). For a limit, 0 then means that there is no data.
std::uint64_t read_count(const Lookup& lookup, std::string_view name) {
  const auto it = lookup.find(name);
  if (it == lookup.end()) return 0;
  std::string_view text = core::trim_white_space(it->second);
  // std::from_chars does not accept a leading plus sign, so it is removed here; the digit test
  // below refuses a second sign.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !is_digit(text.front())) return 0;
  std::uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return 0;
  return value;
}

double seconds_since_epoch(std::chrono::system_clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// An instant already past gives 0, not a negative wait.
double until(double instant, std::chrono::system_clock::time_point now) {
  const double left = instant - seconds_since_epoch(now);
  return left > 0.0 ? left : 0.0;
}

// Two ASCII digits at `at` as a number; the caller checked they are digits.
int two_digits(std::string_view s, std::size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

// Reads what follows "PT" in an ISO 8601 duration: numbers, each with its unit, in the order
// hours, minutes, seconds. "1H30M" gives 1 * 3600 + 30 * 60 = 5400.
std::optional<double> iso_duration(std::string_view text) {
  if (text.empty()) return std::nullopt;
  double total = 0.0;
  int last_unit = -1;
  bool last_had_fraction = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (is_digit(c) || c == '.') {
      // A fraction is allowed in the last number alone, so any digit after a unit whose number had
      // one refuses the text: "1.5H" is 5400, "1.5H30M" is nothing.
      if (last_had_fraction) return std::nullopt;
      continue;
    }
    int unit = -1;
    double scale = 0.0;
    switch (c) {
      case 'H': case 'h': unit = 0; scale = 3600.0; break;
      case 'M': case 'm': unit = 1; scale = 60.0; break;
      case 'S': case 's': unit = 2; scale = 1.0; break;
      default: return std::nullopt;
    }
    // Units must come in falling size and at most once, which refuses "5S1M" and "1M2M".
    if (unit <= last_unit) return std::nullopt;
    const std::string_view number = text.substr(start, i - start);
    const auto value = parse_nonnegative_decimal(number);
    if (!value) return std::nullopt;
    total += *value * scale;
    if (!std::isfinite(total)) return std::nullopt;
    last_unit = unit;
    last_had_fraction = number.find('.') != std::string_view::npos;
    start = i + 1;
  }
  // Digits left over without a unit, as in "1H30", make the whole text invalid.
  if (start != text.size() || last_unit < 0) return std::nullopt;
  return total;
}

// Does no range check; the callers make sure of the length first.
bool digits_at(std::string_view s, std::initializer_list<std::size_t> positions) {
  for (const std::size_t p : positions) {
    if (!is_digit(s[p])) return false;
  }
  return true;
}

// Seconds since the epoch for an RFC 3339 time. Punctuation is checked first, then the digits,
// because two_digits turns any character into a number without complaint.
std::optional<double> rfc3339_instant(std::string_view s) {
  if (s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  if (!digits_at(s, {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})) return std::nullopt;
  const int year = two_digits(s, 0) * 100 + two_digits(s, 2);
  const int hour = two_digits(s, 11);
  const int minute = two_digits(s, 14);
  if (hour >= 24 || minute >= 60) return std::nullopt;
  // Cuts from the seconds on: "05.25+02:00" becomes "05.25" and "+02:00". An empty zone is refused
  // later by parse_tz_offset.
  const auto [secs_text, zone] = split_sec_and_tz(s.substr(17));
  if (secs_text.empty() || secs_text.back() == '.') return std::nullopt;
  double secs = 0.0;
  const auto [ptr, ec] = std::from_chars(secs_text.data(), secs_text.data() + secs_text.size(), secs);
  // A second dot stops from_chars before the end and fails the test on `ptr`. A leap second,
  // written as 60, is refused too.
  if (ec != std::errc() || ptr != secs_text.data() + secs_text.size() || secs < 0.0 || secs >= 60.0) {
    return std::nullopt;
  }
  const auto offset = parse_tz_offset(zone);
  const auto days = days_since_epoch(year, two_digits(s, 5), two_digits(s, 8));
  if (!offset || !days) return std::nullopt;
  // The offset is subtracted because local time runs ahead of UTC by it: 01:00:00+01:00 on the
  // first day of 1970 is 3600 - 3600 = 0.
  return static_cast<double>(*days) * 86400.0 + hour * 3600.0 + minute * 60.0 + secs - *offset;
}

constexpr std::array<std::string_view, 7> kDayNames = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// Seconds since the epoch for the HTTP date form, such as "Thu, 01 Jan 1970 00:00:00 GMT". The
// length is tested first, since the positions after it are read unchecked. The day name must be a
// known one but is not compared with the date.
std::optional<double> imf_fixdate_instant(std::string_view s) {
  if (s.size() != kImfFixdateLength) return std::nullopt;
  if (std::ranges::find(kDayNames, s.substr(0, 3)) == kDayNames.end()) return std::nullopt;
  if (s[3] != ',' || s[4] != ' ' || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' || s[25] != ' ' || s[19] != ':' ||
      s[22] != ':' || s.substr(26) != "GMT") {
    return std::nullopt;
  }
  if (!digits_at(s, {5, 6, 12, 13, 14, 15, 17, 18, 20, 21, 23, 24})) return std::nullopt;
  const auto month = month_name_to_num(s.substr(8, 3));
  const int hour = two_digits(s, 17);
  const int minute = two_digits(s, 20);
  const int second = two_digits(s, 23);
  // `month` has to be tested before the next statement dereferences it.
  if (!month || hour >= 24 || minute >= 60 || second >= 60) return std::nullopt;
  const auto days = days_since_epoch(two_digits(s, 12) * 100 + two_digits(s, 14), *month, two_digits(s, 5));
  if (!days) return std::nullopt;
  return static_cast<double>(*days) * 86400.0 + hour * 3600.0 + minute * 60.0 + second;
}

// Missing counts read as 0, while a missing reset header leaves reset_after_secs at the bucket's
// default.
RateLimitBucket read_bucket(const Lookup& lookup, const BucketHeaders& names,
                            std::chrono::system_clock::time_point now) {
  RateLimitBucket bucket;
  bucket.limit = read_count(lookup, names.limit);
  bucket.remaining = read_count(lookup, names.remaining);
  if (const auto it = lookup.find(names.reset); it != lookup.end()) {
    bucket.reset_after_secs = read_reset_value(it->second, now);
  }
  return bucket;
}

bool bucket_warns(const RateLimitBucket& b) {
  // A limit of 0 stands for no data; leaving here also keeps the division below from dividing by
  // zero.
  if (b.limit == 0) return false;
  // Must come before the subtraction, which is unsigned and would wrap to a huge number when more
  // remains than the limit.
  if (b.remaining > b.limit) return true;
  return static_cast<double>(b.limit - b.remaining) / static_cast<double>(b.limit) > kRateLimitWarningRatio;
}

// The reset was measured at capture, so the time gone since then is taken off, down to 0. The
// steady clock keeps a change of the system time from shifting the countdown.
double time_left(const RateLimitBucket& b) {
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - b.captured_at).count();
  const double left = b.reset_after_secs - elapsed;
  return left > 0.0 ? left : 0.0;
}

std::string repeated(std::string_view cell, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += cell;
  return out;
}

std::string bucket_line(const RateLimitBucket& b, std::string_view label) {
  if (b.limit == 0) return fmt::format("  {}  (no data)", label);
  const bool over = b.remaining > b.limit;
  const double ratio = over ? 1.0 : static_cast<double>(b.limit - b.remaining) / static_cast<double>(b.limit);
  const std::uint64_t used = over ? 0 : b.limit - b.remaining;
  // With a limit of 100 and 25 remaining, the ratio is 0.75, so 15 of the 20 cells are full and
  // the line says 75.0% and 75/100 used.
  const int full = std::min(kBarCells, static_cast<int>(std::round(std::min(ratio, 1.0) * kBarCells)));
  return fmt::format("  {}  [{}{}] {:5.1f}%  {}/{} used  ({} left, resets in {})", label,
                     repeated("\u2588", full), repeated("\u2591", kBarCells - full), ratio * 100.0, fmt_count(used),
                     fmt_count(b.limit), fmt_count(b.remaining), fmt_seconds(time_left(b)));
}

}  // namespace

// Takes digits with at most one dot, which may not stand at either end. The character check comes
// first because std::from_chars by itself would also accept "1e5", "-1", "inf" and "nan".
std::optional<double> parse_nonnegative_decimal(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return std::nullopt;
  int dots = 0;
  for (const char c : text) {
    if (c == '.') {
      if (++dots > 1) return std::nullopt;
    } else if (!is_digit(c)) {
      return std::nullopt;
    }
  }
  double value = 0.0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Splits at the first character that is neither digit nor dot, without judging either part; both
// may be empty.
std::pair<std::string_view, std::string_view> split_sec_and_tz(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && (is_digit(text[n]) || text[n] == '.')) ++n;
  return {text.substr(0, n), text.substr(n)};
}

// Seconds east of UTC: "+05:30" gives 19800, "-08:00" gives -28800. Other spellings, such as
// "+0530" or an empty text, give nothing.
std::optional<double> parse_tz_offset(std::string_view text) {
  if (text == "Z" || text == "z") return 0.0;
  if (text.size() != 6 || (text[0] != '+' && text[0] != '-') || text[3] != ':' || !digits_at(text, {1, 2, 4, 5})) {
    return std::nullopt;
  }
  const int hours = two_digits(text, 1);
  const int minutes = two_digits(text, 4);
  if (hours > 23 || minutes > 59) return std::nullopt;
  const double offset = hours * 3600.0 + minutes * 60.0;
  return text[0] == '-' ? -offset : offset;
}

// Whole days from 1970-01-01 to the date, negative before it, and nothing for a date that does not
// exist, such as February 29 outside a leap year.
std::optional<std::int64_t> days_since_epoch(std::int64_t year, std::int64_t month, std::int64_t day) {
  static constexpr std::array<int, 12> kDaysInMonth = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return std::nullopt;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int length = kDaysInMonth[static_cast<std::size_t>(month - 1)] + (month == 2 && leap ? 1 : 0);
  if (day > length) return std::nullopt;
  // Days from civil (proleptic Gregorian), counting years from March.
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  // Integer division cuts toward zero, so negative years are shifted first to round down: year -1
  // gives -400 / 400 = -1. `yoe` then lies between 0 and 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // Counts March as 0 and February as 11, which puts the leap day at the end of the year, where it
  // does not move the other months.
  const std::int64_t mp = (month + 9) % 12;
  // The fraction gives the days before the month: for April, mp is 1 and (153 + 2) / 5 = 31, the
  // length of March.
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A block of 400 years has 146097 days. For 1970-01-01, era is 4, yoe 369 and doy 306, so doe is
  // 135080 and 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// Compares with case, so "jan" gives nothing; the result starts at 1 for "Jan".
std::optional<int> month_name_to_num(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (kMonths[i] == name) return static_cast<int>(i) + 1;
  }
  return std::nullopt;
}

namespace {

// Tries the forms from simple to complex: plain seconds, a "PT" duration, then the two date forms.
// Text that fits none counts as 0.
double unbounded_reset_value(std::string_view text, std::chrono::system_clock::time_point now) {
  if (const auto secs = parse_nonnegative_decimal(text)) return *secs;
  if (text.size() < 2) return 0.0;
  if (text.starts_with("PT") || text.starts_with("pt")) return iso_duration(text.substr(2)).value_or(0.0);
  // Has to stay ahead of the date parsers, as rfc3339_instant indexes into the text without
  // checking its length.
  if (text.size() < kRfc3339MinLength) return 0.0;
  if (const auto instant = rfc3339_instant(text)) return until(*instant, now);
  if (const auto instant = imf_fixdate_instant(text)) return until(*instant, now);
  return 0.0;
}

}  // namespace

double read_reset_value(std::string_view value, std::chrono::system_clock::time_point now) {
  const double secs = unbounded_reset_value(core::trim_white_space(value), now);
  // Also bounds a date far in the future or an absurdly large number of seconds.
  return std::min(secs, static_cast<double>(kMaxProviderWait.count()));
}

std::optional<RateLimitSnapshot> RateLimitSnapshot::from_headers(const core::http::Headers& headers) {
  // The values are views, not copies, so the lookup must not outlive `headers`.
  Lookup lookup;
  bool any = false;
  for (const auto& [name, value] : headers) {
    if (!is_visible_ascii(value)) continue;
    std::string lower = core::ascii_lower(name);
    // One header with a known prefix is enough for a snapshot, even if no bucket uses it; the
    // buckets then have a limit of 0. Tested before `lower` is moved into the lookup.
    any = any || lower.starts_with(kOpenAiPrefix) || lower.starts_with(kAnthropicPrefix);
    lookup.emplace(std::move(lower), value);  // the first value of a name stays
  }
  if (!any) return std::nullopt;
  // Two clocks are read once for the whole snapshot: the system clock turns dates into seconds
  // left, the steady clock marks the start of the countdown.
  const auto captured_at = std::chrono::steady_clock::now();
  const auto now = std::chrono::system_clock::now();
  RateLimitSnapshot snapshot;
  for (const auto& row : kBuckets) snapshot.*row.bucket = read_bucket(lookup, row.headers, now);
  for (const auto& takeover : kAnthropicTakeovers) {
    // Runs after the loop over kBuckets, which would otherwise overwrite it. Without a usable
    // Anthropic limit the bucket keeps what the x-ratelimit headers gave.
    if (read_count(lookup, takeover.headers.limit) != 0) {
      snapshot.*takeover.bucket = read_bucket(lookup, takeover.headers, now);
    }
  }
  // Stamped at the end, because a takeover puts a new bucket in place and would lose an earlier
  // stamp.
  for (const auto& row : kBuckets) (snapshot.*row.bucket).captured_at = captured_at;
  return snapshot;
}

bool RateLimitSnapshot::has_warning() const {
  for (const auto& row : kBuckets) {
    if (bucket_warns(this->*row.bucket)) return true;
  }
  return false;
}

// Builds a heading, one line per bucket and, after a blank line, one warning for each bucket that
// bucket_warns picks. Warnings are gathered apart so that they follow the complete list.
std::string RateLimitSnapshot::display() const {
  std::vector<std::string> lines{"Rate Limits:"};
  std::vector<std::string> warnings;
  for (const auto& row : kBuckets) {
    const RateLimitBucket& b = this->*row.bucket;
    lines.push_back(bucket_line(b, row.label));
    if (!bucket_warns(b)) continue;
    const double percent =
        b.remaining > b.limit ? 100.0
                              : static_cast<double>(b.limit - b.remaining) / static_cast<double>(b.limit) * 100.0;
    // The label is padded for the column layout of bucket_line, and the padding would leave a gap
    // inside the warning sentence.
    std::string_view label = row.label;
    while (label.ends_with(' ')) label.remove_suffix(1);
    warnings.push_back(fmt::format("  \u26a0  {} at {:.0f}% \u2014 resets in {}", label, std::nearbyint(percent),
                                   fmt_seconds(time_left(b))));
  }
  if (!warnings.empty()) {
    // Adds an empty string, which the join below turns into the blank line.
    lines.emplace_back();
    lines.insert(lines.end(), warnings.begin(), warnings.end());
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) out += '\n';
    out += lines[i];
  }
  return out;
}

// 999 stays "999", 1500 becomes "1.5K" and 2500000 becomes "2.5M".
std::string fmt_count(std::uint64_t count) {
  if (count < 1'000) return std::to_string(count);
  if (count < 1'000'000) return fmt::format("{:.1f}K", static_cast<double>(count) / 1'000.0);
  return fmt::format("{:.1f}M", static_cast<double>(count) / 1'000'000.0);
}

// Drops fractions and shows two units at most: 90 is "1m 30s", 120 is "2m", and 3725 is "1h 2m"
// with the 5 seconds left out.
std::string fmt_seconds(double seconds) {
  constexpr double kLargest = 18446744073709549568.0;  // the largest double below 2^64
  // Written as a negated comparison so that NaN also becomes 0. Values from 2^64 up are held to
  // the maximum, since converting a double out of the integer's range is undefined.
  const std::uint64_t s = !(seconds > 0.0) ? 0 : seconds >= kLargest ? std::numeric_limits<std::uint64_t>::max()
                                                                      : static_cast<std::uint64_t>(seconds);
  if (s < 60) return fmt::format("{}s", s);
  if (s < 3'600) {
    const std::uint64_t rest = s % 60;
    return rest == 0 ? fmt::format("{}m", s / 60) : fmt::format("{}m {}s", s / 60, rest);
  }
  const std::uint64_t minutes = (s % 3'600) / 60;
  return minutes == 0 ? fmt::format("{}h", s / 3'600) : fmt::format("{}h {}m", s / 3'600, minutes);
}

}  // namespace corvexa::llm
