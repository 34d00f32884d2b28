/*
 * Turns a Retry-After value into a wait between zero and kMaxProviderWait, or into the caller's
 * default, which is not held to that ceiling. parse_retry_after tries the text as plain seconds
 * first and then hands it to parse_rfc2822_unix, which splits it on blanks and checks each part.
 * Month names and day counts come from the functions of rate_limit_snapshot.h. The parsers answer
 * none for what they cannot read, and only parse_retry_after turns that into the default.
 */
#include "llm/retry_after.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text.h"
#include "llm/rate_limit_snapshot.h"

namespace corvexa::llm {

namespace {

using std::chrono::nanoseconds;

bool is_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The digit check comes first because from_chars would accept a leading "-" for a signed type. An
// empty text or a value too large for Int gives none.
template <class Int>
std::optional<Int> parse_int(std::string_view text) {
  if (!is_digits(text)) return std::nullopt;
  Int value{};
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> parse_seconds(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  return parse_int<std::uint64_t>(text);
}

nanoseconds capped_wait(std::uint64_t secs) {
  // Compared before converting, since a huge count would fit neither the signed cast nor the
  // nanosecond range: 120 stays 120 seconds, 90000 becomes 86400.
  if (secs > static_cast<std::uint64_t>(kMaxProviderWait.count())) return kMaxProviderWait;
  return std::chrono::seconds(static_cast<std::int64_t>(secs));
}

nanoseconds millis_to_nanos(std::uint64_t ms) {
  if (ms > static_cast<std::uint64_t>(nanoseconds::max().count() / 1'000'000)) return nanoseconds::max();
  return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

bool visible_ascii(std::string_view value) {
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  return true;
}

// The views point into the characters behind `text` and must not outlive them. A run of blanks
// separates once, so no token is empty.
std::vector<std::string_view> tokens(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

std::optional<std::int64_t> zone_offset_secs(std::string_view zone) {
  static constexpr std::array<std::pair<std::string_view, int>, 12> kNamed = {{
      {"GMT", 0}, {"UT", 0}, {"UTC", 0}, {"Z", 0}, {"EST", -5}, {"EDT", -4},
      {"CST", -6}, {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7},
  }};
  for (const auto& [name, hours] : kNamed) {
    if (zone == name) return std::int64_t{hours} * 3600;
  }
  // A numeric zone is a sign and four digits, read as one number and then split: "-0330" gives
  // 330, so 3 hours and 30 minutes, and the result is -12600.
  if (zone.size() != 5 || (zone[0] != '+' && zone[0] != '-')) return std::nullopt;
  const auto hhmm = parse_int<int>(zone.substr(1));
  if (!hhmm || *hhmm / 100 > 99 || *hhmm % 100 > 59) return std::nullopt;
  const std::int64_t offset = (*hhmm / 100) * 3600 + (*hhmm % 100) * 60;
  return zone[0] == '-' ? -offset : offset;
}

}  // namespace

std::optional<std::int64_t> parse_rfc2822_unix(std::string_view text) {
  auto parts = tokens(text);
  // The optional day name, written "Wed," or "Wed ,".
  if (!parts.empty() && !is_digits(parts.front())) {
    static constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    std::string_view day_name = parts.front();
    parts.erase(parts.begin());
    // A day name must be followed by a comma, attached or as a token of its own. The name has to
    // be in the list, but it is not compared with the date.
    if (day_name.ends_with(',')) {
      day_name.remove_suffix(1);
    } else if (!parts.empty() && parts.front() == ",") {
      parts.erase(parts.begin());
    } else {
      return std::nullopt;
    }
    if (std::ranges::find(kDays, day_name) == kDays.end()) return std::nullopt;
  }
  // Exactly day, month, year, time and zone must be left, which rejects trailing text and makes
  // the indexing below valid.
  if (parts.size() != 5) return std::nullopt;
  const auto day = parse_int<int>(parts[0]);
  const auto month = month_name_to_num(parts[1]);
  auto year = parse_int<std::int64_t>(parts[2]);
  if (!day || parts[0].size() > 2 || !month || !year || parts[2].size() < 2 || parts[2].size() > 4) return std::nullopt;
  // Two- and three-digit years of the obsolete syntax.
  if (parts[2].size() == 2) *year += *year < 50 ? 2000 : 1900;
  // Both rules go by the length of the text, so a year already widened from two digits is not
  // widened again: "49" gives 2049, "50" gives 1950, "126" gives 2026.
  if (parts[2].size() == 3) *year += 1900;
  const std::string_view time = parts[3];
  if (time.size() != 5 && time.size() != 8) return std::nullopt;
  if (time[2] != ':' || (time.size() == 8 && time[5] != ':')) return std::nullopt;
  const auto hour = parse_int<int>(time.substr(0, 2));
  const auto minute = parse_int<int>(time.substr(3, 2));
  const auto second = time.size() == 8 ? parse_int<int>(time.substr(6, 2)) : std::optional<int>(0);
  // A leap second of 60 is allowed by the grammar and taken as the next second.
  if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  const auto offset = zone_offset_secs(parts[4]);
  const auto days = days_since_epoch(*year, *month, *day);
  if (!offset || !days) return std::nullopt;
  // Subtracting the zone's offset leads to UTC: 07:28 at "+0200" is 05:28 UTC.
  return *days * 86'400 + *hour * 3'600 + *minute * 60 + *second - *offset;
}

nanoseconds parse_retry_after(const core::http::Headers& headers, std::uint64_t default_ms,
                              std::chrono::system_clock::time_point now) {
  const nanoseconds fallback = millis_to_nanos(default_ms);
  const auto value = core::http::find_header(headers, "retry-after");
  if (!value || !visible_ascii(*value)) return fallback;
  const std::string_view text = core::trim_white_space(*value);
  if (text.empty()) return fallback;
  if (const auto secs = parse_seconds(text)) return capped_wait(*secs);
  const auto instant = parse_rfc2822_unix(text);
  if (!instant) return fallback;
  // In whole seconds first: a date before 1678 or after 2262 has no
  // nanosecond count since the epoch. Both sides lie within a few hundred
  // billion seconds of it.
  const std::int64_t now_secs = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
  const std::int64_t ahead = *instant - now_secs;
  if (ahead > kMaxProviderWait.count()) return kMaxProviderWait;
  if (ahead <= 0) return nanoseconds::zero();
  // Within the ceiling of the clock, so in nanosecond range.
  const auto at = std::chrono::sys_seconds(std::chrono::seconds(*instant));
  // Uses the full precision of `now`: at 100.4 s with a date of 102 s, `ahead` is 2 but the wait
  // is 1.6 s. As `ahead` is at least 1 here, the result is positive.
  return std::chrono::duration_cast<nanoseconds>(at - now);
}

nanoseconds parse_retry_after(const core::http::Headers& headers, std::uint64_t default_ms) {
  return parse_retry_after(headers, default_ms, std::chrono::system_clock::now());
}

std::uint64_t saturating_millis(nanoseconds d) {
  if (d <= nanoseconds::zero()) return 0;
  // Rounds toward zero, so a wait under one millisecond becomes 0.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace corvexa::llm
